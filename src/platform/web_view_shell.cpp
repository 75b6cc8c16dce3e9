#include "platform/web_view_shell.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "core/identity.h"
#include "bridge/json_text.h"
#include "platform/asset_store.h"
#include "platform/render_settings.h"
#include "core/glib_ptr.h"

namespace tarvel {
namespace {

constexpr const char* kScheme = "tarvel";
constexpr const char* kStartPage = "tarvel://app/index.html";
constexpr const char* kCommandHandler = "tarvel";
constexpr size_t kMaxBatchBytes = 1 << 20;
constexpr int kMaxBatchesInFlight = 2;
constexpr guint kFrameMs = 16;

// A command's answer, carried from the worker that ran it to the main thread.
struct PendingAnswer {
  PendingAnswer(WebKitScriptMessageReply* r, JSCContext* c, CommandResult res)
      : reply(r), context(c), result(std::move(res)) {}
  ~PendingAnswer() { webkit_script_message_reply_unref(reply); }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  WebKitScriptMessageReply* reply;  // holds one reference until the answer is delivered
  // The context the message arrived in, which the answer's value is made in: WebKit serializes a
  // reply's value as one of the context it hands messages over in, not of a context of ours (a value
  // of another JavaScriptCore VM crashed the program now and then in that serialization). The shell
  // holds the context for the process's lifetime.
  JSCContext* context;
  CommandResult result;
};

gboolean deliver_answer(gpointer data) {
  auto* a = static_cast<PendingAnswer*>(data);
  if (a->result.ok()) {
    // Sent as JSON text so that null, strings and arrays reach the page unchanged.
    const std::string text = to_json_text(a->result.value());
    GObjectPtr<JSCValue> value(jsc_value_new_string(a->context, text.c_str()));
    webkit_script_message_reply_return_value(a->reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(a->reply, a->result.error().c_str());
  }
  return G_SOURCE_REMOVE;
}

void free_answer(gpointer data) { std::unique_ptr<PendingAnswer>(static_cast<PendingAnswer*>(data)); }

}  // namespace

bool automation_requested() {
  const char* v = std::getenv("SSH_TARVEL_AUTOMATION");
  return v && std::strcmp(v, "1") == 0;
}

// --- events ---------------------------------------------------------------------------------------

void WindowEventSink::emit(std::string_view event, nlohmann::json payload) {
  std::string item = "[";
  append_json_text(item, nlohmann::json(event));
  item += ',';
  append_json_text(item, payload);
  item += ']';
  std::unique_lock lock(lock_);
  drained_.wait(lock, [&] { return batch_.size() < kMaxBatchBytes; });
  if (!batch_.empty()) batch_ += ',';
  batch_ += item;
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    // While the page has nothing of ours to run, an event goes out on the next turn of the main loop
    // (with whatever else arrived by then): a terminal's echo and its flow-controlled output do not
    // wait for a frame. Otherwise events gather for a frame.
    g_timeout_add(in_flight_ == 0 ? 0 : kFrameMs, &WindowEventSink::flush_cb, this);
  }
}

gboolean WindowEventSink::flush_cb(gpointer self) {
  auto* sink = static_cast<WindowEventSink*>(self);
  {
    std::lock_guard lock(sink->lock_);
    if (sink->in_flight_ >= kMaxBatchesInFlight) return G_SOURCE_CONTINUE;  // the page is still busy
  }
  sink->flush();
  return G_SOURCE_REMOVE;
}

void WindowEventSink::flush() {
  std::string script;
  {
    std::lock_guard lock(lock_);
    // Exactly a call of a property path with a JSON argument: JavaScriptCore reads a script of this
    // form as data (its JSONP path) and makes the call, instead of compiling it and keeping the code
    // and its source text (each batch a megabyte at most) in its cache until a collection. Before the
    // page has set the function the call fails, as any event would be lost then.
    script = "window.__tarvelEmitBatch([" + batch_ + "]);";
    batch_.clear();
    flush_scheduled_ = false;
    ++in_flight_;
  }
  drained_.notify_all();
  if (!view_) {
    std::lock_guard lock(lock_);
    --in_flight_;
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, &WindowEventSink::evaluated_cb, this);
}

void WindowEventSink::evaluated_cb(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
  if (error) g_error_free(error);
  auto* sink = static_cast<WindowEventSink*>(self);
  std::lock_guard lock(sink->lock_);
  --sink->in_flight_;
}

// --- window ---------------------------------------------------------------------------------------

WebViewShell::WebViewShell(WindowEventSink& events, Dispatcher& dispatcher)
    : events_(events), dispatcher_(dispatcher) {}

void WebViewShell::serve_asset(WebKitURISchemeRequest* request, gpointer) {
  auto asset = load_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(asset->bytes.size());
  GBytesPtr bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean WebViewShell::on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  auto* shell = static_cast<WebViewShell*>(self);
  JSCContext* context = jsc_value_get_context(message);
  if (context != shell->message_context_) {
    // WebKit makes the context it hands messages over in anew once it has let the last one go (its
    // shared context is dropped a moment after it was made): that is the normal course of a page that
    // sends commands now and then, not a fault, so it is no warning.
    ++shell->message_contexts_;
    if (shell->message_context_)
      spdlog::debug("page messages arrive in JavaScript context {}", shell->message_contexts_);
    shell->message_context_ = JSC_CONTEXT(g_object_ref(context));  // never released: see the header
  }
  GCharPtr text(jsc_value_to_json(message, 0));
  // Bounded like the headless driver's lines: a message nested too deep or with a number out of
  // range is refused, not parsed.
  std::string problem = "expected an object with a string `cmd`";
  auto parsed = text ? parse_json_text(text.get(), &problem) : std::nullopt;
  const nlohmann::json* cmd = nullptr;
  if (parsed && parsed->value.is_object()) {
    auto it = parsed->value.find("cmd");
    if (it != parsed->value.end() && it->is_string()) cmd = &*it;
  }
  if (!cmd) {
    webkit_script_message_reply_return_error_message(reply, ("invalid command message: " + problem).c_str());
    return TRUE;
  }
  WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
  JSCContext* answer_context = shell->message_context_;
  nlohmann::json args = parsed->value.value("args", nlohmann::json::object());
  // The dispatcher answers each call exactly once, so the reference passes to exactly one answer.
  shell->dispatcher_.dispatch(cmd->get<std::string>(), std::move(args), duplicates_under(parsed->duplicates, "/args"),
                              [held, answer_context](CommandResult result) {
                                auto answer = std::make_unique<PendingAnswer>(held, answer_context, std::move(result));
                                g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_answer,
                                                           answer.release(), free_answer);
                              });
  return TRUE;
}

gboolean WebViewShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string prefix = std::string(kScheme) + "://";
  // The page stays in the program's own origin; nothing else is ever loaded into the window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      std::strncmp(uri, prefix.c_str(), prefix.size()) == 0)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebViewShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "ssh-tarvel");
  webkit_application_info_set_version(info, 0, 3, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WebViewShell::on_automation_create_view), self);
}

WebKitWebView* WebViewShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<WebViewShell*>(self)->view_;
}

void WebViewShell::run() {
  const bool automation = automation_requested();
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(context.get(), kScheme, &WebViewShell::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(&WebViewShell::on_automation_started), this);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-with-reply-received::tarvel", G_CALLBACK(&WebViewShell::on_command),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kCommandHandler, nullptr);

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                   content.get(), "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  apply_render_settings(webkit_web_view_get_settings(view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebViewShell::on_decide_policy), this);
  events_.attach(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), identity::kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 800);
  GdkGeometry hints{};
  hints.min_width = 800;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A WebDriver session ends by closing the view; that closes the window and the program.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);

  webkit_web_view_load_uri(view_, kStartPage);
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_main();
  events_.attach(nullptr);
}

}  // namespace tarvel
