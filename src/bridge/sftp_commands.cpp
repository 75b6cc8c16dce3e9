// The SFTP commands: listing, whole-file transfers, and the file operations of the file panel.
// Each command opens its own SFTP channel; no table lock is held while it works.
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "bridge/command_table.h"
#include "sftp/sftp_operations.h"

namespace tarvel {
namespace {

// The common start: the connection's session and a fresh SFTP channel on it.
Result<std::unique_ptr<SftpChannel>> open_sftp(AppContext& ctx, const std::string& conn_id) {
  auto session = ctx.ssh.find_session(conn_id);
  if (!session) return make_error("连接不存在");
  auto sftp = SftpChannel::open(std::move(session));
  if (!sftp) return make_error("打开 SFTP 失败: " + sftp.error());
  // Stopped (and cleaned up after) before the connections when the program ends.
  (*sftp)->watch(ctx.ssh.work_token());
  return sftp;
}

// A transfer's channel, opened on a worker of the aftercare pool while the transfer watches `stop`: a
// stop request during a slow open answers at once. The open itself is never cut half-way (every later
// open of the session would fail); a channel that opens after the stop is ended in the background.
Result<std::unique_ptr<SftpChannel>> open_sftp_for_transfer(AppContext& ctx, const std::string& conn_id,
                                                            const CancelToken& stop) {
  auto session = ctx.ssh.find_session(conn_id);
  if (!session) return make_error("连接不存在");
  struct Pending {
    std::mutex lock;
    std::condition_variable done;
    std::optional<Result<std::unique_ptr<SftpChannel>>> result;
    bool given_up = false;
  };
  auto pending = std::make_shared<Pending>();
  ctx.aftercare.submit([pending, session = std::move(session), work = ctx.ssh.work_token()]() mutable {
    auto sftp = SftpChannel::open(std::move(session));
    if (sftp) (*sftp)->watch(std::move(work));
    std::unique_lock guard(pending->lock);
    if (pending->given_up) {
      guard.unlock();
      return;  // the channel ends here, on this worker
    }
    pending->result = std::move(sftp);
    pending->done.notify_all();
  });
  std::unique_lock guard(pending->lock);
  // The stop is looked at this often: its token has no condition variable to wake this wait.
  while (!pending->done.wait_for(guard, std::chrono::milliseconds(20), [&] { return pending->result.has_value(); })) {
    if (stop.cancelled()) {
      pending->given_up = true;
      return make_error(kTransferCancelled);
    }
  }
  auto sftp = std::move(*pending->result);
  if (!sftp) return make_error("打开 SFTP 失败: " + sftp.error());
  return sftp;
}

CommandResult sftp_list(AppContext& ctx, ArgReader& args) {
  std::string conn_id = args.string("connId");
  std::string path = args.string("path");
  if (args.failed()) return args.error();
  auto sftp = open_sftp(ctx, conn_id);
  if (!sftp) return std::move(sftp).take_error();
  auto entries = read_directory(**sftp, path, /*follow_links=*/false);
  if (!entries) return make_error("读取目录失败: " + entries.error());
  ResultJson names = ResultJson::array();
  for (const auto& e : *entries) names.push_back(e.name);
  return names;
}

CommandResult sftp_list_entries(AppContext& ctx, ArgReader& args) {
  std::string conn_id = args.string("connId");
  std::string path = args.string("path");
  if (args.failed()) return args.error();
  auto sftp = open_sftp(ctx, conn_id);
  if (!sftp) return std::move(sftp).take_error();
  auto entries = read_directory(**sftp, path, /*follow_links=*/true);
  if (!entries) return make_error("读取目录失败: " + entries.error());
  ResultJson list = ResultJson::array();
  for (const auto& e : *entries) {
    ResultJson j;
    j["name"] = e.name;
    j["path"] = e.path;
    j["isDirectory"] = e.is_directory;
    j["size"] = e.size;
    j["mtime"] = e.mtime_ms;
    list.push_back(std::move(j));
  }
  return list;
}

CommandResult sftp_home(AppContext& ctx, ArgReader& args) {
  std::string conn_id = args.string("connId");
  if (args.failed()) return args.error();
  auto sftp = open_sftp(ctx, conn_id);
  if (!sftp) return std::move(sftp).take_error();
  auto home = remote_home(**sftp);
  if (!home) return std::move(home).take_error();
  return ResultJson(*home);
}

// A transfer between `from` and `to`; its progress is reported as "transfer-progress" events. With a
// `transferId` the transfer can be stopped by `sftp_cancel_transfer` until it ends.
template <class Transfer>
CommandResult transfer(AppContext& ctx, ArgReader& args, const char* from_key, const char* to_key, const char* kind,
                       Transfer run) {
  std::string conn_id = args.string("connId");
  std::string from = args.string(from_key);
  std::string to = args.string(to_key);
  std::string transfer_id = args.optional_string("transferId").value_or("");
  if (args.failed()) return args.error();
  TransferProgress progress(ctx.events, conn_id, transfer_id);
  auto ticket = ctx.transfers.begin(conn_id, transfer_id, ctx.ssh.work_token());
  auto sftp = open_sftp_for_transfer(ctx, conn_id, *ticket->token());
  if (!sftp) {
    progress.finished(from, false, 0, 0);
    spdlog::info("{} {} -> {} on connection {}: failed: {}", kind, from, to, conn_id, sftp.error());
    return std::move(sftp).take_error();
  }
  (*sftp)->set_cancel(ticket->token());
  Status st = run(**sftp, from, to, progress);
  // A stopped transfer answers now. Ending its channel can take as long as the server takes to read
  // again (the rest of a half-sent packet must go out first), and the upload's temporary is removed
  // after it: both go on in the background.
  if ((*sftp)->cancelled())
    ctx.aftercare.submit([channel = std::shared_ptr<SftpChannel>(std::move(*sftp))] { channel->wind_down(); });
  // However far the stop reached (a wait, a chunk, a folder's next file), it reads the same.
  if (!st && ticket->cancelled()) {
    spdlog::info("{} {} -> {} on connection {}: cancelled", kind, from, to, conn_id);
    return make_error(std::string(kTransferCancelled));
  }
  if (st)
    spdlog::info("{} {} -> {} on connection {}: done", kind, from, to, conn_id);
  else
    spdlog::info("{} {} -> {} on connection {}: failed: {}", kind, from, to, conn_id, st.error());
  return done_or_error(st);
}

CommandResult sftp_cancel_transfer(AppContext& ctx, ArgReader& args) {
  std::string conn_id = args.string("connId");
  std::string transfer_id = args.string("transferId");
  if (args.failed()) return args.error();
  // A transfer that has just ended is no error: the stop came too late to matter.
  ctx.transfers.cancel(conn_id, transfer_id);
  return ResultJson(nullptr);
}

CommandResult sftp_mkdir(AppContext& ctx, ArgReader& args) {
  std::string conn_id = args.string("connId");
  std::string path = args.string("path");
  if (args.failed()) return args.error();
  auto sftp = open_sftp(ctx, conn_id);
  if (!sftp) return std::move(sftp).take_error();
  return done_or_error(make_remote_directory(**sftp, path));
}

CommandResult sftp_rename(AppContext& ctx, ArgReader& args) {
  std::string conn_id = args.string("connId");
  std::string old_path = args.string("oldPath");
  std::string new_path = args.string("newPath");
  if (args.failed()) return args.error();
  auto sftp = open_sftp(ctx, conn_id);
  if (!sftp) return std::move(sftp).take_error();
  return done_or_error(rename_remote(**sftp, old_path, new_path));
}

CommandResult sftp_delete(AppContext& ctx, ArgReader& args) {
  std::string conn_id = args.string("connId");
  std::string path = args.string("path");
  bool is_directory = args.boolean("isDirectory");
  if (args.failed()) return args.error();
  auto sftp = open_sftp(ctx, conn_id);
  if (!sftp) return std::move(sftp).take_error();
  return done_or_error(delete_remote(**sftp, path, is_directory));
}

}  // namespace

void add_sftp_commands(std::vector<Command>& table) {
  table.push_back({"sftp_list", sftp_list, ""});
  table.push_back(
      {"sftp_download",
       [](AppContext& c, ArgReader& a) { return transfer(c, a, "remotePath", "localPath", "download", download_file); },
       ""});
  table.push_back(
      {"sftp_upload",
       [](AppContext& c, ArgReader& a) { return transfer(c, a, "localPath", "remotePath", "upload", upload_file); },
       ""});
  table.push_back({"sftp_list_entries", sftp_list_entries, ""});
  table.push_back({"sftp_home", sftp_home, ""});
  table.push_back({"sftp_mkdir", sftp_mkdir, ""});
  table.push_back({"sftp_rename", sftp_rename, ""});
  table.push_back({"sftp_delete", sftp_delete, ""});
  table.push_back({"sftp_download_dir",
                   [](AppContext& c, ArgReader& a) {
                     return transfer(c, a, "remoteDir", "localDir", "folder download", download_directory);
                   },
                   ""});
  table.push_back({"sftp_upload_dir",
                   [](AppContext& c, ArgReader& a) {
                     return transfer(c, a, "localDir", "remoteDir", "folder upload", upload_directory);
                   },
                   ""});
  table.push_back({"sftp_cancel_transfer", sftp_cancel_transfer, ""});
}

}  // namespace tarvel
