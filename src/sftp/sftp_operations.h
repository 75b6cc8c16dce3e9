#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "sftp/sftp_channel.h"
#include "sftp/transfer_progress.h"

namespace tarvel {

struct RemoteEntry {
  std::string name;
  std::string path;
  bool is_directory = false;  // a link to a directory counts as one
  bool is_link = false;
  uint64_t size = 0;
  uint64_t mtime_ms = 0;  // 0 when the server gives none
};

// The entries of a remote directory in the server's order, "." and ".." left out. Error: the detail
// of "读取目录失败: {}".
Result<std::vector<RemoteEntry>> read_directory(SftpChannel& sftp, const std::string& path, bool follow_links);

// The user's home folder: the server's real path of ".", the folder a session starts in.
Result<std::string> remote_home(SftpChannel& sftp);

// Each error below is the whole error string, prefix included.
Status download_file(SftpChannel& sftp, const std::string& remote, const std::string& local,
                     TransferProgress& progress);
Status upload_file(SftpChannel& sftp, const std::string& local, const std::string& remote, TransferProgress& progress);
Status download_directory(SftpChannel& sftp, const std::string& remote, const std::string& local,
                          TransferProgress& progress);
Status upload_directory(SftpChannel& sftp, const std::string& local, const std::string& remote,
                        TransferProgress& progress);
Status make_remote_directory(SftpChannel& sftp, const std::string& path);
Status rename_remote(SftpChannel& sftp, const std::string& from, const std::string& to);
// A directory goes with everything in it; links are removed, never followed.
Status delete_remote(SftpChannel& sftp, const std::string& path, bool is_directory);

// `dir` without trailing slashes, then "/" and `name`.
std::string join_remote(const std::string& dir, const std::string& name);

}  // namespace tarvel
