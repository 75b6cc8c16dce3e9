#include "platform/gtk_file_picker.h"

#include <filesystem>
#include <future>
#include <memory>

#include "core/glib_ptr.h"

namespace tarvel {
namespace {

// One chooser asked for by a worker thread. Owned by the main thread from the moment it is handed
// over; the chooser's answer (or its end without one) fulfils the promise exactly once.
struct PickRequest {
  PickRequest(GtkWindow* p, PickKind k, std::string name) : parent(p), kind(k), suggested_name(std::move(name)) {}
  PickRequest(const PickRequest&) = delete;
  PickRequest& operator=(const PickRequest&) = delete;

  GtkWindow* parent;
  PickKind kind;
  std::string suggested_name;
  std::promise<std::string> chosen;
  bool answered = false;
  GObjectPtr<GtkFileChooserNative> dialog;

  void answer(std::string path) {
    if (answered) return;
    answered = true;
    chosen.set_value(std::move(path));
  }
  ~PickRequest() { answer({}); }
};

void start_in(GtkFileChooser* chooser, const char* folder) {
  std::error_code ec;
  if (folder && std::filesystem::is_directory(folder, ec)) gtk_file_chooser_set_current_folder(chooser, folder);
}

GtkFileChooserNative* make_chooser(const PickRequest& r) {
  switch (r.kind) {
    case PickKind::KeyFile:
      return gtk_file_chooser_native_new("选择私钥文件", r.parent, GTK_FILE_CHOOSER_ACTION_OPEN, "选择", "取消");
    case PickKind::OpenFile:
      return gtk_file_chooser_native_new("选择要上传的文件", r.parent, GTK_FILE_CHOOSER_ACTION_OPEN, "选择", "取消");
    case PickKind::Folder:
      return gtk_file_chooser_native_new("选择文件夹", r.parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", "取消");
    case PickKind::SavePath:
      return gtk_file_chooser_native_new("保存到", r.parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
  }
  return nullptr;
}

void on_response(GtkNativeDialog*, int response, gpointer data) {
  // The request (and with it the chooser) goes with this answer; GTK keeps the chooser alive until
  // its signal has finished.
  std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(request->dialog.get())));
    if (file) path = file.get();
  }
  request->answer(std::move(path));
}

gboolean open_chooser(gpointer data) {
  std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
  request->dialog.reset(make_chooser(*request));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(request->dialog.get());
  switch (request->kind) {
    case PickKind::KeyFile: {
      gtk_file_chooser_set_show_hidden(chooser, TRUE);
      const char* home = g_get_home_dir();
      if (home) start_in(chooser, (std::filesystem::path(home) / ".ssh").c_str());
      break;
    }
    case PickKind::SavePath:
      start_in(chooser, g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
      gtk_file_chooser_set_current_name(chooser, request->suggested_name.c_str());
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      break;
    case PickKind::OpenFile:
    case PickKind::Folder: break;
  }
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(request->dialog.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  // Shown, not run: the window's main loop goes on (terminal output, other commands' answers)
  // while the chooser is open, and the answer arrives through its response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request.get());
  gtk_native_dialog_show(dialog);
  request.release();
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkFilePicker::GtkFilePicker(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {
  drag_signal_ = g_signal_lookup("drag-data-received", GTK_TYPE_WIDGET);
  drag_hook_ = g_signal_add_emission_hook(drag_signal_, 0, &GtkFilePicker::on_drag_data, this, nullptr);
}

GtkFilePicker::~GtkFilePicker() { g_signal_remove_emission_hook(drag_signal_, drag_hook_); }

Result<std::string> GtkFilePicker::choose(PickKind kind, const std::string& suggested_name) {
  auto request = std::make_unique<PickRequest>(parent_(), kind, suggested_name);
  auto chosen = request->chosen.get_future();
  g_main_context_invoke(nullptr, open_chooser, request.release());
  return chosen.get();
}

// Seen before the web view handles the drop: the web page learns only the names of dropped files,
// so their paths are kept here for the page to take.
gboolean GtkFilePicker::on_drag_data(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer data) {
  auto* self = static_cast<GtkFilePicker*>(data);
  if (n_values < 5) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  auto* selection = static_cast<GtkSelectionData*>(g_value_get_boxed(&values[4]));
  if (!selection || gtk_widget_get_toplevel(widget) != GTK_WIDGET(self->parent_())) return TRUE;
  GStrvPtr uris(gtk_selection_data_get_uris(selection));
  if (!uris) return TRUE;
  std::vector<std::string> paths;
  for (char** uri = uris.get(); *uri; ++uri) {
    GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));  // local files only
    if (path) paths.emplace_back(path.get());
  }
  std::lock_guard guard(self->dropped_lock_);
  self->dropped_ = std::move(paths);
  return TRUE;
}

std::vector<std::string> GtkFilePicker::take_dropped_paths() {
  std::lock_guard guard(dropped_lock_);
  return std::exchange(dropped_, {});
}

}  // namespace tarvel
