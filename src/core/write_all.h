#pragma once
#include <cerrno>
#include <string_view>
#include <unistd.h>

#include "core/os_error.h"
#include "core/result.h"

namespace tarvel {

// Writes every byte of `content` to `fd` (a file: short writes are continued, interruptions
// retried). Error: the system's text for the failure.
inline Status write_all(int fd, std::string_view content) {
  for (size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(os_error_text(errno));
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

}  // namespace tarvel
