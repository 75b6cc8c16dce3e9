// ssh-tarvel: the desktop program. Opens the data folder and log, then the one window.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "bridge/app_context.h"
#include "bridge/dispatcher.h"
#include "platform/gtk_file_picker.h"
#include "platform/web_view_shell.h"

int main() {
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
  tarvel::WindowEventSink events;
  tarvel::AppContext context(*folder, events);
  tarvel::Dispatcher dispatcher(context);
  tarvel::WebViewShell shell(events, dispatcher);
  tarvel::GtkFilePicker picker([&shell] { return shell.window(); });
  context.file_picker = &picker;
  shell.run();
  // The process ends without running destructors (a stuck connection must not hold it up), so
  // running transfers are stopped and remove their temporary files first; the sockets of the
  // connections close with the process.
  dispatcher.shut_down(std::chrono::seconds(3));
  std::fflush(stdout);
  _exit(0);
}
