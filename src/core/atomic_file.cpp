#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/write_all.h"

namespace tarvel {
namespace {

// The key of a file's lock: absolute and without "." or "..", so two spellings of one path agree.
std::string lock_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().string();
}

Status fsync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return make_error(os_error_text(errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return make_error(os_error_text(errno));
  return ok_status();
}

}  // namespace

DataFileLock lock_data_file(const std::filesystem::path& path) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::mutex* file_lock;
  {
    std::lock_guard guard(table_lock);
    auto& slot = locks[lock_key(path)];
    if (!slot) slot = std::make_unique<std::mutex>();
    file_lock = slot.get();
  }
  std::unique_lock in_process(*file_lock);
  // A folder where no lock file can be made cannot take the file either; the write says so.
  const auto lock_file = path.parent_path() / ("." + path.filename().string() + ".lock");
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.valid())
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {}
  return DataFileLock(std::move(in_process), std::move(fd));
}

Result<std::optional<std::string>> read_data_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return make_error(os_error_text(errno));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(os_error_text(errno));
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path folder = path.parent_path();
  // Hidden, and unique to this write: mkstemp picks a name no other writer holds.
  std::string temp = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return make_error(os_error_text(errno));
  auto fail = [&](Error error) -> Status {
    ::unlink(temp.c_str());
    return error;
  };
  if (auto st = write_all(fd.get(), content); !st) return fail(std::move(st).take_error());
  if (::fsync(fd.get()) != 0) return fail(make_error(os_error_text(errno)));
  if (::close(fd.release()) != 0) return fail(make_error(os_error_text(errno)));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(make_error(os_error_text(errno)));
  return fsync_folder(folder);
}

}  // namespace tarvel
