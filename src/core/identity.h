#pragma once

namespace tarvel::identity {
inline constexpr const char* kProductName = "OmbrelSSH Tarvel";
// The version this program was built as; the build sets it from its one version number.
const char* version();
inline constexpr const char* kAppId = "com.sshtarvel.app";
inline constexpr const char* kDescription = "简单易用、功能齐全的开源 SSH 客户端";
inline constexpr const char* kLogFileName = "ssh-tarvel.log";
inline constexpr const char* kLogFilterVariable = "SSH_TARVEL_LOG";
}  // namespace tarvel::identity
