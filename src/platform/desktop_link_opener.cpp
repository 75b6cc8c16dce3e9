/*
 * Opens a URL with the desktop's default handler. The launch is posted to the default GLib main
 * context, and the calling thread blocks on a promise until the main thread reports success or the
 * error.
 */
#include "platform/desktop_link_opener.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "core/glib_ptr.h"

namespace tarvel {
namespace {

struct LaunchRequest {
  std::string url;
  std::promise<Status> done;
};

gboolean launch_on_main_thread(gpointer data) {
  auto* request = static_cast<LaunchRequest*>(data);
  // The launch context lets the desktop bring the browser to the front (startup notification).
  GObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(gdk_display_get_default()));
  GError* raw_error = nullptr;
  const gboolean launched =
      g_app_info_launch_default_for_uri(request->url.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), &raw_error);
  GErrorPtr error(raw_error);
  if (launched)
    request->done.set_value(ok_status());
  else
    request->done.set_value(make_error(error ? error->message : "没有可打开该地址的程序"));
  return G_SOURCE_REMOVE;
}

}  // namespace

Status DesktopLinkOpener::open(const std::string& url) {
  auto request = std::make_unique<LaunchRequest>(LaunchRequest{url, {}});
  auto done = request->done.get_future();
  // The raw pointer carries ownership into the main context, and the destroy callback deletes the
  // request once the launch has run.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, launch_on_main_thread, request.release(),
                             [](gpointer data) { std::unique_ptr<LaunchRequest>(static_cast<LaunchRequest*>(data)); });
  return done.get();
}

}  // namespace tarvel
