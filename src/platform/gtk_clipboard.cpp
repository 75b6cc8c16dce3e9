/*
 * Reads and writes the desktop clipboard's text from any thread. Each call puts a heap request on
 * the default GLib main context and waits on the request's promise. Reading starts an asynchronous
 * GTK request, whose callback takes ownership and fulfils the promise. Writing sets the text on
 * the main thread, then signals completion.
 */
#include "platform/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace tarvel {
namespace {

struct ReadRequest {
  std::promise<std::string> text;
};

struct WriteRequest {
  std::string text;
  std::promise<void> done;
};

::GtkClipboard* desktop_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Asks for the text without a nested main loop: GTK answers on the main thread when the owner has.
gboolean start_read(gpointer data) {
  gtk_clipboard_request_text(
      desktop_clipboard(),
      [](::GtkClipboard*, const gchar* text, gpointer request) {
        std::unique_ptr<ReadRequest> owned(static_cast<ReadRequest*>(request));
        // A clipboard that holds no text reads as an empty string.
        owned->text.set_value(text ? text : "");
      },
      data);
  return G_SOURCE_REMOVE;
}

gboolean write(gpointer data) {
  std::unique_ptr<WriteRequest> request(static_cast<WriteRequest*>(data));
  // Passing the size gives GTK the exact byte count of the text.
  gtk_clipboard_set_text(desktop_clipboard(), request->text.data(), static_cast<gint>(request->text.size()));
  request->done.set_value();
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<std::string> DesktopClipboard::read_text() {
  auto request = std::make_unique<ReadRequest>();
  auto text = request->text.get_future();
  // The request now belongs to start_read's callback, which frees it after answering.
  g_main_context_invoke(nullptr, start_read, request.release());
  return text.get();
}

Status DesktopClipboard::write_text(std::string_view text) {
  auto request = std::make_unique<WriteRequest>(WriteRequest{std::string(text), {}});
  auto done = request->done.get_future();
  g_main_context_invoke(nullptr, write, request.release());
  // Waits until the main thread has set the text.
  done.get();
  return ok_status();
}

}  // namespace tarvel
