#pragma once
// What is wrong with a key file, in the words the page shows after "私钥认证失败: ". Each cause has
// a text of its own, so that a user can tell a missing or wrong pass phrase from a file that is no
// key and from a key the server refused.
namespace tarvel::key_file_errors {

inline constexpr char kNeedsPassphrase[] = "私钥文件已用口令加密，请输入私钥口令";
inline constexpr char kWrongPassphrase[] = "私钥口令错误";
inline constexpr char kNotAKeyFile[] = "不是可识别的私钥文件（可用 OpenSSH、PEM、PKCS#8 和 PuTTY .ppk 格式的私钥）";
inline constexpr char kDsaKey[] =
    "这是 DSA 密钥，当前的 SSH 服务器已不再接受 DSA 密钥：请生成新的密钥（例如 ssh-keygen -t ed25519），"
    "并把它的公钥加入服务器的 authorized_keys";
inline constexpr char kPuttyMacMismatch[] = "PuTTY 私钥文件已损坏：文件内容与其校验值（Private-MAC）不符";
inline constexpr char kPuttyMalformed[] = "PuTTY 私钥文件格式错误: ";

}  // namespace tarvel::key_file_errors
