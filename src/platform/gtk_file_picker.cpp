#include "platform/gtk_file_picker.h"

#include <filesystem>
#include <future>
#include <memory>

#include "core/glib_ptr.h"

namespace tarvel {
namespace {

struct KeyFileRequest {
  GtkWindow* parent;
  std::promise<std::string> chosen;
};

gboolean run_key_file_chooser(gpointer data) {
  auto* request = static_cast<KeyFileRequest*>(data);
  GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new("选择私钥文件", request->parent,
                                                                      GTK_FILE_CHOOSER_ACTION_OPEN, "选择", "取消"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_show_hidden(chooser, TRUE);
  if (const char* home = g_get_home_dir(); home) {
    const auto ssh = std::filesystem::path(home) / ".ssh";
    std::error_code ec;
    if (std::filesystem::is_directory(ssh, ec)) gtk_file_chooser_set_current_folder(chooser, ssh.c_str());
  }
  std::string path;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
    GCharPtr file(gtk_file_chooser_get_filename(chooser));
    if (file) path = file.get();
  }
  request->chosen.set_value(path);
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<std::string> GtkFilePicker::choose_key_file() {
  auto request = std::make_unique<KeyFileRequest>(KeyFileRequest{parent_(), {}});
  auto chosen = request->chosen.get_future();
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_key_file_chooser, request.release(),
                             [](gpointer data) { std::unique_ptr<KeyFileRequest>(static_cast<KeyFileRequest*>(data)); });
  return chosen.get();
}

}  // namespace tarvel
