#include "sftp/sftp_operations.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/os_error.h"
#include "core/write_all.h"
#include "core/unique_fd.h"
#include "core/utf8_stream.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

// libssh2 keeps several requests of one read or write in flight when it is given a large buffer,
// which is what makes a transfer fast on a link with latency. Measured on loopback: 1 MiB.
constexpr size_t kChunk = 1 << 20;

Error prefixed(const char* prefix, const std::string& detail) { return make_error(prefix + detail); }

std::string random_suffix() {
  unsigned char b[6];
  if (::getrandom(b, sizeof b, 0) != sizeof b) return "000000000000";
  char text[13];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

// Temporary names sit beside their target and start with a dot, so listings hide them.
std::string temporary_remote_name(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + "." + base + ".tarvel-" + random_suffix();
}

bool remote_stat(SftpChannel& sftp, const std::string& path, int how, LIBSSH2_SFTP_ATTRIBUTES& attrs) {
  auto r = sftp.call([&] {
    return libssh2_sftp_stat_ex(sftp.raw(), path.data(), static_cast<unsigned int>(path.size()), how, &attrs);
  });
  return r.ok();
}

bool is_remote_dir(const LIBSSH2_SFTP_ATTRIBUTES& a) {
  return (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISDIR(a.permissions);
}
bool is_remote_link(const LIBSSH2_SFTP_ATTRIBUTES& a) {
  return (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && LIBSSH2_SFTP_S_ISLNK(a.permissions);
}

// READLINK or REALPATH of `path`: the server's answer, or nothing.
std::optional<std::string> path_query(SftpChannel& sftp, const std::string& path, int how) {
  std::vector<char> buf(4096);
  auto r = sftp.call([&] {
    return libssh2_sftp_symlink_ex(sftp.raw(), path.data(), static_cast<unsigned int>(path.size()), buf.data(),
                                   static_cast<unsigned int>(buf.size()), how);
  });
  if (!r.ok() || r.value() <= 0) return std::nullopt;
  return std::string(buf.data(), static_cast<size_t>(r.value()));
}

// The folder a remote path is in ("/" for a name at the top).
std::string remote_parent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Links followed at most, as a kernel follows them: a loop ends as "not a directory".
constexpr int kMaxLinkHops = 40;

// Whether the link at `link` leads to a directory; nothing when it leads nowhere. STAT follows the
// link on the server, but ProFTPD's mod_sftp resolves a relative target against the session's
// working folder instead of the link's own (so STAT of "/bin" -> "usr/bin" fails from a home
// folder): then the link is read and followed here, each hop from the folder of its link.
std::optional<bool> link_leads_to_directory(SftpChannel& sftp, const std::string& link) {
  LIBSSH2_SFTP_ATTRIBUTES followed{};
  if (remote_stat(sftp, link, LIBSSH2_SFTP_STAT, followed) && (followed.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
      !is_remote_link(followed))
    return is_remote_dir(followed);
  std::string path = link;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    auto target = path_query(sftp, path, LIBSSH2_SFTP_READLINK);
    if (!target || target->empty()) return std::nullopt;
    path = target->front() == '/' ? *target : join_remote(remote_parent(path), *target);
    LIBSSH2_SFTP_ATTRIBUTES at{};
    if (!remote_stat(sftp, path, LIBSSH2_SFTP_LSTAT, at) || !(at.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
      return std::nullopt;
    if (!is_remote_link(at)) return is_remote_dir(at);
  }
  return std::nullopt;
}

Status remove_remote_file(SftpChannel& sftp, const std::string& path, Deadline deadline = {}) {
  auto r =
      sftp.call([&] { return libssh2_sftp_unlink_ex(sftp.raw(), path.data(), static_cast<unsigned int>(path.size())); },
                deadline);
  if (!r) return std::move(r).take_error();
  return ok_status();
}

Status rename_raw(SftpChannel& sftp, const std::string& from, const std::string& to) {
  auto r = sftp.call([&] {
    return libssh2_sftp_rename_ex(
        sftp.raw(), from.data(), static_cast<unsigned int>(from.size()), to.data(),
        static_cast<unsigned int>(to.size()),
        LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
  });
  if (!r) return std::move(r).take_error();
  return ok_status();
}

// Puts the finished temporary file in place of `target`. SFTP version 3 servers refuse to rename
// over an existing file, so the old one steps aside first and comes back if the move fails.
Status replace_remote(SftpChannel& sftp, const std::string& temp, const std::string& target, bool target_exists) {
  if (!target_exists) return rename_raw(sftp, temp, target);
  if (rename_raw(sftp, temp, target)) return ok_status();
  // Only a file steps aside: a folder that appeared at the target meanwhile stays where it is.
  LIBSSH2_SFTP_ATTRIBUTES now{};
  if (remote_stat(sftp, target, LIBSSH2_SFTP_LSTAT, now) && is_remote_dir(now))
    return make_error(os_error_text(EISDIR));
  const std::string aside = temporary_remote_name(target);
  if (auto st = rename_raw(sftp, target, aside); !st) return st;
  if (auto st = rename_raw(sftp, temp, target); !st) {
    [[maybe_unused]] auto back = rename_raw(sftp, aside, target);
    return st;
  }
  [[maybe_unused]] auto gone = remove_remote_file(sftp, aside);
  return ok_status();
}

// Removes a local temporary file unless it has been moved into place.
struct LocalTemp {
  std::string path;
  bool keep = false;
  ~LocalTemp() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

// Removes a remote file after its connection was closed by the user (disconnect or a new connection
// under its id). Every wait on a closed connection ends at once, but the session stays open while this
// transfer holds it, and the server still answers: the removal waits on the socket alone, until
// `deadline`.
bool remove_remote_file_after_close(SftpChannel& sftp, const std::string& path, Deadline deadline) {
  SessionHandle& session = sftp.session();
  LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(sftp.raw());
  for (;;) {
    int rc = LIBSSH2_ERROR_EAGAIN;
    const auto turn = session.locked([&] {
      if (libssh2_channel_eof(channel) == 1) {
        rc = LIBSSH2_ERROR_CHANNEL_CLOSED;
        return false;
      }
      rc = libssh2_sftp_unlink_ex(sftp.raw(), path.data(), static_cast<unsigned int>(path.size()));
      return rc != LIBSSH2_ERROR_EAGAIN;
    });
    if (rc != LIBSSH2_ERROR_EAGAIN) return rc == 0;
    if (expired(deadline)) return false;
    if (turn.progressed) continue;
    short events = 0;
    if (turn.directions & LIBSSH2_SESSION_BLOCK_INBOUND) events |= POLLIN;
    if (turn.directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
    pollfd fd{session.socket_fd(), events ? events : short{POLLIN}, 0};
    // Short sleeps: another thread may read this call's answer off the socket meanwhile.
    ::poll(&fd, 1, 20);
  }
}

struct RemoteTemp {
  SftpChannel& sftp;
  std::string path;
  bool keep = false;
  ~RemoteTemp() {
    if (keep) return;
    if (sftp.session().cancelled()) {
      // Half a second at most: a closed connection answers its transfer at once, and a server that
      // stopped, or a write the close cut off half-way (Dropbear, with its small window), lets the
      // removal never finish.
      [[maybe_unused]] bool gone =
          remove_remote_file_after_close(sftp, path, deadline_after(std::chrono::milliseconds(500)));
      return;
    }
    // A stopped transfer leaves the removal to its channel's wind-down (the channel is, or would be at
    // the first wait, abandoned), which its command does not wait for.
    // Bounded: after a failure the server may no longer answer.
    if (!sftp.cancelled() && remove_remote_file(sftp, path, deadline_after(std::chrono::seconds(5)))) return;
    // The transfer's channel may also be what failed (the server's file service died) while the
    // connection lives: a channel of its own removes the temporary then.
    if (!sftp.session().cancelled()) sftp.remove_when_ended(path);
  }
};

}  // namespace

std::string join_remote(const std::string& dir, const std::string& name) {
  std::string base = dir;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + name;
}

Result<std::vector<RemoteEntry>> read_directory(SftpChannel& sftp, const std::string& path, bool follow_links) {
  auto dir = sftp.open_path(path, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENDIR);
  if (!dir) return std::move(dir).take_error();
  std::vector<RemoteEntry> entries;
  std::vector<char> name(4096);
  const std::string base = remote_path(path);
  for (;;) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    auto r = sftp.attempt(
        [&] { return libssh2_sftp_readdir_ex((*dir)->raw(), name.data(), name.size(), nullptr, 0, &attrs); });
    if (!r.ok() && r.error->code == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
      name.resize(name.size() * 2);
      continue;
    }
    if (!r.ok() && r.error->code == LIBSSH2_ERROR_SFTP_PROTOCOL &&
        libssh2_sftp_last_error(sftp.raw()) == LIBSSH2_FX_EOF)
      break;
    if (!r.ok()) return make_error(sftp.error_text(*r.error));
    if (r.value == 0) break;
    Utf8Stream text;
    std::string entry_name = text.feed(std::string_view(name.data(), static_cast<size_t>(r.value))) + text.finish();
    if (entry_name == "." || entry_name == "..") continue;
    RemoteEntry e;
    e.name = std::move(entry_name);
    e.path = join_remote(base, e.name);
    e.is_link = is_remote_link(attrs);
    e.is_directory = is_remote_dir(attrs);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) e.size = attrs.filesize;
    if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) e.mtime_ms = static_cast<uint64_t>(attrs.mtime) * 1000;
    if (e.is_link && follow_links) e.is_directory = link_leads_to_directory(sftp, e.path).value_or(false);
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<std::string> remote_home(SftpChannel& sftp) {
  auto home = path_query(sftp, ".", LIBSSH2_SFTP_REALPATH);
  if (!home || home->empty() || home->front() != '/') return make_error("服务器没有给出主目录");
  Utf8Stream text;
  return text.feed(*home) + text.finish();
}

Status download_file(SftpChannel& sftp, const std::string& remote, const std::string& local,
                     TransferProgress& progress) {
  uint64_t done = 0, total = 0;
  auto fail = [&](Error e) -> Status {
    progress.finished(remote, false, done, total);
    return e;
  };
  auto source = sftp.open_path(remote, LIBSSH2_FXF_READ, 0644, LIBSSH2_SFTP_OPENFILE);
  if (!source) return fail(prefixed("打开远程文件失败: ", source.error()));
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (sftp.call([&] { return libssh2_sftp_fstat_ex((*source)->raw(), &attrs, 0); }).ok() &&
      (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE))
    total = attrs.filesize;

  // Written beside the target and moved over it only when complete, so a failed download never
  // destroys the file that was there.
  std::error_code ec;
  if (fs::is_directory(local, ec)) return fail(prefixed("创建本地文件失败: ", os_error_text(EISDIR)));
  const fs::path target(local);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp_name = (dir / ("." + target.filename().string() + ".tarvel-XXXXXX")).string();
  UniqueFd out(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (!out.valid()) return fail(prefixed("创建本地文件失败: ", os_error_text(errno)));
  LocalTemp temp{temp_name};
  struct stat old {};
  ::fchmod(out.get(), ::stat(local.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);

  std::vector<char> buf(kChunk);
  for (;;) {
    if (sftp.cancelled()) return fail(make_error(kTransferCancelled));
    auto n = sftp.call([&] { return libssh2_sftp_read((*source)->raw(), buf.data(), buf.size()); });
    if (!n) return fail(prefixed("复制文件失败: ", n.error()));
    if (n.value() == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buf.data(), static_cast<size_t>(n.value()))); !written)
      return fail(prefixed("复制文件失败: ", written.error()));
    done += static_cast<uint64_t>(n.value());
    progress.moving(remote, "download", done, total);
  }
  if (::close(out.release()) != 0) return fail(prefixed("复制文件失败: ", os_error_text(errno)));
  if (sftp.cancelled()) return fail(make_error(kTransferCancelled));
  if (::rename(temp_name.c_str(), local.c_str()) != 0) return fail(prefixed("复制文件失败: ", os_error_text(errno)));
  temp.keep = true;
  progress.finished(remote, true, done, done);
  return ok_status();
}

Status upload_file(SftpChannel& sftp, const std::string& local, const std::string& remote, TransferProgress& progress) {
  uint64_t done = 0, total = 0;
  auto fail = [&](Error e) -> Status {
    progress.finished(local, false, done, total);
    return e;
  };
  UniqueFd in(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail(prefixed("打开本地文件失败: ", os_error_text(errno)));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(prefixed("打开本地文件失败: ", os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) return fail(prefixed("打开本地文件失败: ", os_error_text(EISDIR)));
  total = static_cast<uint64_t>(st.st_size);

  const std::string target = remote_path(remote);
  if (target.find('\0') != std::string::npos) return fail(prefixed("创建远程文件失败: ", nul_path_error()));
  LIBSSH2_SFTP_ATTRIBUTES old{};
  const bool existed = remote_stat(sftp, target, LIBSSH2_SFTP_STAT, old);
  // A file never takes the place of a folder (or of a link to one).
  if (existed && is_remote_dir(old)) return fail(prefixed("创建远程文件失败: ", os_error_text(EISDIR)));
  // Written to a temporary name and moved over the target when complete; the old file keeps its
  // permissions and stays whole if anything fails.
  const std::string temp_path = temporary_remote_name(target);
  const long mode = existed && (old.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) ? (old.permissions & 07777) : 0644;
  auto out =
      sftp.open_path(temp_path, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL, mode, LIBSSH2_SFTP_OPENFILE);
  if (!out) return fail(prefixed("创建远程文件失败: ", out.error()));
  RemoteTemp temp{sftp, temp_path};
  if (existed && (old.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) {
    LIBSSH2_SFTP_ATTRIBUTES perms{};
    perms.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    perms.permissions = old.permissions & 07777;
    [[maybe_unused]] auto r = sftp.call([&] { return libssh2_sftp_fstat_ex((*out)->raw(), &perms, 1); });
  }

  std::vector<char> buf(kChunk);
  for (;;) {
    if (sftp.cancelled()) return fail(make_error(kTransferCancelled));
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(prefixed("复制文件失败: ", os_error_text(errno)));
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      // With several writes in flight libssh2 answers 0 while none is acknowledged yet (a server with a
      // small window, such as Dropbear): that is a wait for acknowledgements, not a failure.
      auto w = sftp.call([&] {
        const ssize_t n = libssh2_sftp_write((*out)->raw(), chunk.data(), chunk.size());
        return n == 0 ? static_cast<ssize_t>(LIBSSH2_ERROR_EAGAIN) : n;
      });
      if (!w) return fail(prefixed("复制文件失败: ", w.error()));
      chunk.remove_prefix(static_cast<size_t>(w.value()));
      done += static_cast<uint64_t>(w.value());
    }
    progress.moving(local, "upload", done, total);
  }
  if (sftp.cancelled()) return fail(make_error(kTransferCancelled));
  // The data is all sent: the close and the move into place run to completion, so that the answer
  // says truly whether the file landed.
  struct Uninterrupted {
    SftpChannel& sftp;
    CancelTokenPtr saved = sftp.cancel_token();
    explicit Uninterrupted(SftpChannel& s) : sftp(s) { sftp.set_cancel(nullptr); }
    ~Uninterrupted() { sftp.set_cancel(std::move(saved)); }
  } finishing(sftp);
  if (auto st = (*out)->close(); !st) return fail(prefixed("复制文件失败: ", st.error()));
  if (auto st = replace_remote(sftp, temp_path, target, existed); !st)
    return fail(prefixed("复制文件失败: ", st.error()));
  temp.keep = true;
  progress.finished(local, true, done, done);
  return ok_status();
}

Status make_remote_directory(SftpChannel& sftp, const std::string& path) {
  if (path.find('\0') != std::string::npos) return make_error("创建目录失败: " + nul_path_error());
  const std::string p = remote_path(path);
  auto r =
      sftp.call([&] { return libssh2_sftp_mkdir_ex(sftp.raw(), p.data(), static_cast<unsigned int>(p.size()), 0755); });
  if (!r) {
    // Servers that speak SFTP version 3 (OpenSSH, Dropbear) answer a name already taken with the
    // generic "failure"; the name is looked up so the user is told it exists.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (remote_stat(sftp, p, LIBSSH2_SFTP_LSTAT, attrs))
      return make_error("创建目录失败: " + sftp_status_text(LIBSSH2_FX_FILE_ALREADY_EXISTS));
    return prefixed("创建目录失败: ", r.error());
  }
  return ok_status();
}

Status rename_remote(SftpChannel& sftp, const std::string& from, const std::string& to) {
  if ((from + to).find('\0') != std::string::npos) return make_error("重命名失败: " + nul_path_error());
  // A plain rename: an existing target is refused by the server rather than silently replaced.
  const std::string a = remote_path(from), b = remote_path(to);
  auto r = sftp.call([&] {
    return libssh2_sftp_rename_ex(sftp.raw(), a.data(), static_cast<unsigned int>(a.size()), b.data(),
                                  static_cast<unsigned int>(b.size()), LIBSSH2_SFTP_RENAME_NATIVE);
  });
  if (!r) return prefixed("重命名失败: ", r.error());
  return ok_status();
}

namespace {
Status delete_tree(SftpChannel& sftp, const std::string& path) {
  auto entries = read_directory(sftp, path, /*follow_links=*/false);
  if (!entries) return prefixed("删除失败: ", entries.error());
  for (const auto& e : *entries) {
    Status st = e.is_directory && !e.is_link ? delete_tree(sftp, e.path) : remove_remote_file(sftp, e.path);
    if (!st) return st.error().rfind("删除失败: ", 0) == 0 ? st : prefixed("删除失败: ", st.error());
  }
  auto r =
      sftp.call([&] { return libssh2_sftp_rmdir_ex(sftp.raw(), path.data(), static_cast<unsigned int>(path.size())); });
  if (!r) return prefixed("删除失败: ", r.error());
  return ok_status();
}
}  // namespace

Status delete_remote(SftpChannel& sftp, const std::string& path, bool is_directory) {
  if (path.find('\0') != std::string::npos) return make_error("删除失败: " + nul_path_error());
  const std::string p = remote_path(path);
  if (is_directory) {
    // A link to a directory is removed as a link; what it points to stays.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (!(remote_stat(sftp, p, LIBSSH2_SFTP_LSTAT, attrs) && is_remote_link(attrs))) return delete_tree(sftp, p);
  }
  if (auto st = remove_remote_file(sftp, p); !st) return prefixed("删除失败: ", st.error());
  return ok_status();
}

namespace {

// The bytes of the regular files a folder copy will move: the same walk as the copy, linked folders
// left out. Counted first so that the progress is over the whole folder; an entry that cannot be read
// counts nothing here and fails the copy itself.
uint64_t remote_tree_bytes(SftpChannel& sftp, const std::string& remote) {
  auto entries = read_directory(sftp, remote, /*follow_links=*/true);
  if (!entries) return 0;
  uint64_t sum = 0;
  for (const auto& e : *entries) {
    if (sftp.cancelled()) break;
    if (e.is_directory) {
      if (!e.is_link) sum += remote_tree_bytes(sftp, e.path);
    } else {
      sum += e.size;
    }
  }
  return sum;
}

uint64_t local_tree_bytes(const std::string& local) {
  std::error_code ec;
  uint64_t sum = 0;
  for (fs::recursive_directory_iterator it(local, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const uintmax_t size = it->file_size(e2);
    if (!e2) sum += size;
  }
  return sum;
}

Status copy_remote_tree(SftpChannel& sftp, const std::string& remote, const std::string& local,
                        TransferProgress& progress) {
  std::error_code ec;
  if (!fs::create_directory(local, ec))
    return prefixed("创建本地目录失败: ", ec ? os_error_text(ec.value()) : os_error_text(EEXIST));
  auto entries = read_directory(sftp, remote, /*follow_links=*/true);
  if (!entries) return prefixed("读取目录失败: ", entries.error());
  for (const auto& e : *entries) {
    const std::string target = (fs::path(local) / e.name).string();
    // Linked directories are not followed, so a link loop cannot make the copy endless.
    if (e.is_directory && e.is_link) continue;
    Status st = e.is_directory ? copy_remote_tree(sftp, e.path, target, progress)
                               : download_file(sftp, e.path, target, progress);
    if (!st) return st;
  }
  return ok_status();
}

Status copy_local_tree(SftpChannel& sftp, const std::string& local, const std::string& remote,
                       TransferProgress& progress) {
  std::error_code ec;
  fs::directory_iterator it(local, ec);
  if (ec) return prefixed("打开本地目录失败: ", os_error_text(ec.value()));
  if (auto st = make_remote_directory(sftp, remote); !st) return st;
  for (const auto& entry : it) {
    const std::string target = join_remote(remote_path(remote), entry.path().filename().string());
    const bool link = entry.is_symlink(ec);
    Status st = ok_status();
    if (entry.is_directory(ec)) {
      if (link) continue;  // not followed: a link loop cannot make the copy endless
      st = copy_local_tree(sftp, entry.path().string(), target, progress);
    } else if (entry.is_regular_file(ec)) {
      st = upload_file(sftp, entry.path().string(), target, progress);
    } else {
      continue;  // sockets, devices, dangling links
    }
    if (!st) return st;
  }
  return ok_status();
}

}  // namespace

Status download_directory(SftpChannel& sftp, const std::string& remote, const std::string& local,
                          TransferProgress& progress) {
  progress.begin_folder(remote, remote_tree_bytes(sftp, remote));
  Status st = copy_remote_tree(sftp, remote, local, progress);
  progress.end_folder(st.ok());
  return st;
}

Status upload_directory(SftpChannel& sftp, const std::string& local, const std::string& remote,
                        TransferProgress& progress) {
  progress.begin_folder(local, local_tree_bytes(local));
  Status st = copy_local_tree(sftp, local, remote, progress);
  progress.end_folder(st.ok());
  return st;
}

}  // namespace tarvel
