/*
 * Recognises from its executable's path how the running program was installed, and for a per-user
 * install it can install a new release and start it. A per-user root holds one folder per version
 * with the program in its bin folder, a "current" link to the version in use, and an
 * "installed-files" file. install_release unpacks an archive into a temporary folder in the root,
 * checks it, moves it in as a version folder and repoints "current" by renaming a new link over
 * it. Installs take turns on a flock of ".install.lock". clear_interrupted_install removes the
 * temporaries left by an install that stopped, and only while no install holds that lock.
 */
#include "update/installation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/os_error.h"
#include "core/unique_fd.h"
#include "update/version_number.h"

extern char** environ;

namespace tarvel {
namespace fs = std::filesystem;
namespace {

std::string fs_error(const fs::path& p, const std::error_code& ec) {
  return p.string() + ": " + ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Runs `argv` (no shell) and waits for it; its exit code, or the error that kept it from running.
Result<int> run_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to /dev/null. Standard error stays the parent's, so the tool's
  // messages still appear.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0]. rc is the error number itself, not -1 with errno.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return make_error(argv[0] + ": " + os_error_text(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return make_error(os_error_text(errno));
  }
  // A child killed by a signal is reported in the shell's manner: SIGKILL (9) gives 137, which
  // callers treat like any nonzero exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_first_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Removes a temporary folder when the installation stops half-way.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// The lock one installation into `root` holds, so that a program starting meanwhile does not take
// its temporaries for left-overs. Not held: another process installs, or the folder cannot be used.
UniqueFd lock_installation(const fs::path& root, bool wait) {
  // The lock file is created if missing and never removed. O_CLOEXEC keeps a program spawned
  // meanwhile from inheriting the descriptor and with it the lock.
  UniqueFd fd(::open((root / ".install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return fd;
  // With wait false, LOCK_NB makes a lock held elsewhere fail at once with an invalid descriptor;
  // EINTR retries. The lock lasts as long as the descriptor stays open.
  while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return UniqueFd();
  }
  return fd;
}

void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    // Only the temporary prefixes and the pending link match. Version folders, "current" and the
    // lock file never do.
    if (name.starts_with(".unpack-") || name.starts_with(".install-") || name == ".current-new") {
      std::error_code ignored;
      fs::remove_all(e.path(), ignored);
    }
  }
}

}  // namespace

void clear_interrupted_install(const fs::path& root) {
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return;
  // No waiting here: while an install holds the lock its temporaries are in use, so they are left
  // to it.
  UniqueFd lock = lock_installation(root, /*wait=*/false);
  if (lock.valid()) remove_leftovers(root);
}

// Describes the first link that could lead out of `folder`, or gives nothing when every link stays
// inside. A link counts as leaving when its target is absolute, when it cannot be read or
// resolved, or when its written path or its resolved path falls outside the canonical folder.
std::optional<std::string> link_leaving(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_symlink(folder, ec)) return folder.filename().string() + " -> " + fs::read_symlink(folder, ec).string();
  const fs::path inside = fs::canonical(folder, ec);
  if (ec) return folder.string() + ": " + ec.message();
  auto within = [&](const fs::path& p) {
    const auto rel = p.lexically_relative(inside);
    // Example with inside /r/v: /r/v/lib gives "lib", which is inside; /r/x gives "../x", which is
    // outside; /r/v itself gives ".", which counts as inside.
    return !rel.empty() && *rel.begin() != "..";
  };
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path link = it->path();
    const fs::path target = fs::read_symlink(link, ec);
    const std::string shown = link.lexically_relative(folder).string() + " -> " + target.string();
    if (ec || target.is_absolute()) return shown;
    // Both as written and as the file system resolves it now (a link through another link).
    const fs::path written = (inside / link.lexically_relative(folder).parent_path() / target).lexically_normal();
    std::error_code resolve_ec;
    const fs::path resolved = fs::weakly_canonical(link, resolve_ec);
    if (!within(written) || resolve_ec || !within(resolved)) return shown;
  }
  // An error while walking the tree is reported like a leaving link, so an unreadable folder is
  // refused.
  if (ec) return folder.string() + ": " + ec.message();
  return std::nullopt;
}

Installation detect_installation(const fs::path& executable) {
  Installation found;
  found.program_name = executable.filename().string();
  // The expected layout is root/<version>/bin/<program>, and all four checks must hold for a
  // per-user install. Otherwise an executable under /usr/ counts as a system package, and anything
  // else keeps the default kind.
  const fs::path version_dir = executable.parent_path().parent_path();
  const fs::path root = version_dir.parent_path();
  std::error_code ec;
  if (executable.parent_path().filename() == "bin" && parse_version(version_dir.filename().string()) &&
      fs::is_symlink(root / "current", ec) && fs::is_regular_file(root / "installed-files", ec)) {
    found.kind = InstallationKind::per_user;
    found.root = root;
    found.running_version = version_dir.filename().string();
  } else if (executable.string().starts_with("/usr/")) {
    found.kind = InstallationKind::system_package;
  }
  return found;
}

Installation detect_running_installation() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the empty path matches neither layout.
  return detect_installation(ec ? fs::path() : exe);
}

Result<fs::path> install_release(const Installation& inst, const fs::path& archive, const std::string& version) {
  if (inst.kind != InstallationKind::per_user) return make_error("不是按用户安装的程序");
  if (!parse_version(version)) return make_error("版本号无效");
  std::error_code ec;
  // Waits for any other install into the same root, then removes what an interrupted one left. The
  // lock is held until this function returns.
  const UniqueFd install_lock = lock_installation(inst.root, /*wait=*/true);
  if (!install_lock.valid()) return make_error(inst.root.string() + ": " + os_error_text(errno));
  remove_leftovers(inst.root);
  // The staging folder lies inside the root, so the later rename to root/<version> stays on one
  // file system.
  std::string tmpl = (inst.root / ".unpack-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return make_error(inst.root.string() + ": " + os_error_text(errno));
  RemoveOnExit staging{tmpl};

  // --no-same-owner makes the unpacked files belong to the user running the update, whatever owner
  // the archive records.
  auto tar = run_and_wait({"tar", "-xzf", archive.string(), "-C", staging.path.string(), "--no-same-owner"});
  if (!tar) return std::move(tar).take_error();
  if (*tar != 0) return make_error("解包失败（tar 退出码 " + std::to_string(*tar) + "）");

  // The archive holds one folder, ssh-tarvel-<version>-linux-<arch>.
  std::vector<fs::path> tops;
  for (const auto& e : fs::directory_iterator(staging.path, ec)) tops.push_back(e.path());
  if (ec) return make_error(fs_error(staging.path, ec));
  // The archive must give exactly one entry, and that entry must be a real folder rather than a
  // link to one.
  if (tops.size() != 1 || fs::is_symlink(tops[0], ec) || !fs::is_directory(tops[0], ec))
    return make_error("更新包的内容不是一个文件夹");
  const fs::path unpacked = tops[0];
  // A link out of the version folder would make the version run, or read, what lies outside it.
  if (auto leaving = link_leaving(unpacked)) return make_error("更新包中的链接指向版本文件夹之外: " + *leaving);
  if (read_first_line(unpacked / "VERSION") != version) return make_error("更新包的版本与清单不符");
  const fs::path program = unpacked / "bin" / inst.program_name;
  if (::access(program.c_str(), X_OK) != 0) return make_error("更新包中没有 bin/" + inst.program_name);

  const fs::path target = inst.root / version;
  // The current version is refused before anything is removed, since its folder is the one the
  // program runs from.
  if (version == inst.running_version) return make_error("该版本正在运行");
  // An existing folder of the same version is removed first, because renaming a folder onto a
  // non-empty one fails.
  fs::remove_all(target, ec);
  if (ec) return make_error(fs_error(target, ec));
  // Moving the unpacked folder out leaves the staging folder nearly empty. RemoveOnExit removes it
  // when the function returns, on success or failure.
  fs::rename(unpacked, target, ec);
  if (ec) return make_error(fs_error(target, ec));

  // The switch: a new link renamed over "current", so a starting program sees one version or the other.
  const fs::path next_link = inst.root / ".current-new";
  fs::remove(next_link, ec);
  // The link target is the bare version name, relative to the root, so the link keeps working if
  // the root is moved.
  fs::create_directory_symlink(version, next_link, ec);
  if (ec) return make_error(fs_error(next_link, ec));
  // The rename replaces "current" in one step. A stale ".current-new" left by a failed attempt was
  // removed just before.
  fs::rename(next_link, inst.root / "current", ec);
  if (ec) return make_error(fs_error(inst.root / "current", ec));

  // Keep the new version and the one running now (for a rollback); older ones go.
  for (const auto& e : fs::directory_iterator(inst.root, ec)) {
    const std::string name = e.path().filename().string();
    // Names that do not parse as versions ("current", "installed-files", the lock) are kept. Links
    // are never removed.
    if (name == version || name == inst.running_version || !parse_version(name)) continue;
    std::error_code ignored;
    if (e.is_directory(ignored) && !e.is_symlink(ignored)) fs::remove_all(e.path(), ignored);
  }
  // The path goes through "current", so it names the new version's program.
  return inst.root / "current" / "bin" / inst.program_name;
}

Status start_program(const fs::path& program) {
  char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kAfterUpdateArgument), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // POSIX_SPAWN_SETSID starts the new program in its own session, apart from this process's
  // terminal and process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn takes the path as given, with no PATH search, and the child is not waited for:
  // success means only that it started.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return make_error(program.string() + ": " + os_error_text(rc));
  return ok_status();
}

}  // namespace tarvel
