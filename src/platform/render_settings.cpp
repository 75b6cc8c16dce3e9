#include "platform/render_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tarvel {
namespace {

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

bool render_node_opens() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

}  // namespace

bool gpu_unavailable() {
  return env_is("LIBGL_ALWAYS_SOFTWARE", "1") || env_is("GALLIUM_DRIVER", "llvmpipe") ||
      env_is("GALLIUM_DRIVER", "softpipe") || !render_node_opens();
}

void apply_render_settings(WebKitSettings* settings) {
  // SSH_TARVEL_COMPOSITING=on keeps WebKit's default whatever the machine has (WebDriver's screenshots
  // hang without GL compositing in WebKitGTK 2.50, so the end-to-end tests ask for it); "off" draws
  // without it even on a GPU.
  const bool keep_default = env_is("SSH_TARVEL_COMPOSITING", "on");
  if (env_is("SSH_TARVEL_COMPOSITING", "off") || (!keep_default && gpu_unavailable()))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tarvel
