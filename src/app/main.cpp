// ssh-tarvel: the desktop program. Opens the data folder and log, then the one window.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ssh/build_info.h"
#include "startup/startup.h"
#include "bridge/app_context.h"
#include "bridge/dispatcher.h"
#include "update/installation.h"
#include "platform/desktop_link_opener.h"
#include "platform/gtk_clipboard.h"
#include "platform/gtk_file_picker.h"
#include "platform/single_window.h"
#include "platform/web_view_shell.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(tarvel::version_text().c_str(), stdout);
    return 0;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "ssh-tarvel: cannot start: no display available\n");
    return 1;
  }
  tarvel::keep_freed_memory_for_reuse();
  auto folder = tarvel::prepare_data_folder_and_log();
  if (!folder) {
    std::fprintf(stderr, "ssh-tarvel: cannot start: %s\n", folder.error().c_str());
    return 1;
  }
  // A version started by an update waits for the window it replaces to close.
  const bool after_update = argc > 1 && std::strcmp(argv[1], tarvel::kAfterUpdateArgument) == 0;
  auto single =
      tarvel::SingleWindow::acquire(*folder, after_update ? std::chrono::seconds(15) : std::chrono::seconds(0));
  if (!single) {
    std::fprintf(stderr, "ssh-tarvel: already running with this data folder; its window was brought forward\n");
    return 0;
  }
  tarvel::raise_descriptor_limit();
  tarvel::WindowEventSink events;
  tarvel::AppContext context(*folder, events);
  tarvel::Dispatcher dispatcher(context);
  tarvel::WebViewShell shell(events, dispatcher);
  tarvel::GtkFilePicker picker([&shell] { return shell.window(); });
  context.file_picker = &picker;
  tarvel::DesktopLinkOpener links;
  context.link_opener = &links;
  tarvel::DesktopClipboard clipboard;
  context.clipboard = &clipboard;
  // After an installed update has started the new version, this window closes.
  context.updates.set_quit_handler([] {
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  // A window driven by automation (the tests) sends nothing it was not asked to.
  if (!tarvel::automation_requested()) context.updates.check_automatically_after(std::chrono::seconds(20));
  single->on_present([&shell] { gtk_window_present(GTK_WINDOW(shell.window())); });
  shell.run();
  single.reset();  // the window is gone: a start waiting for the data folder goes ahead
  // The process ends without running destructors (a stuck connection must not hold it up), so
  // running transfers are stopped and remove their temporary files first; the sockets of the
  // connections close with the process.
  dispatcher.shut_down(std::chrono::seconds(3));
  // "下次重启时安装": a downloaded update replaces a per-user installation once the window is closed.
  (void)context.updates.install_when_closing();
  std::fflush(stdout);
  _exit(0);
}
