#pragma once
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "bridge/dispatcher.h"
#include "core/event_sink.h"
#include "core/result.h"

namespace tarvel {

// Events for the page, batched per frame: one script evaluation per batch keeps up with a shell that
// prints fast. A producer that gets too far ahead waits, so the page is never flooded.
class WindowEventSink final : public EventSink {
 public:
  void attach(WebKitWebView* view) { view_ = view; }
  void emit(std::string_view event, nlohmann::json payload) override;

 private:
  static gboolean flush_cb(gpointer self);
  static void evaluated_cb(GObject* view, GAsyncResult* result, gpointer self);
  void flush();

  WebKitWebView* view_ = nullptr;
  std::mutex lock_;
  std::condition_variable drained_;
  std::string batch_;  // comma-separated [name, payload] pairs
  bool flush_scheduled_ = false;
  int in_flight_ = 0;
};

// True when the environment lets WebKitWebDriver drive the window (SSH_TARVEL_AUTOMATION=1).
bool automation_requested();

// The one window: a GTK window hosting the web view on the embedded page, with the command bridge.
class WebViewShell {
 public:
  WebViewShell(WindowEventSink& events, Dispatcher& dispatcher);
  // Builds and shows the window on "index.html"; returns when the window is closed.
  void run();
  // The window once `run` has built it.
  GtkWindow* window() const { return GTK_WINDOW(window_); }

 private:
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  WindowEventSink& events_;
  Dispatcher& dispatcher_;
  // The JavaScript context WebKit hands the page's messages over in, and the answers' values are made
  // in, kept for the process's lifetime.
  // WebKit tears that context down after some idle seconds; tearing it down after a large message
  // (a 2 MB paste) crashed the program inside JavaScriptCore now and then (WebKitGTK 2.50: a string
  // destroyed with the context's VM). One reference is held for the rest of the process (also past
  // the window: the same teardown at exit would crash the same way).
  JSCContext* message_context_ = nullptr;
  // How many such contexts the page's messages have come in so far.
  unsigned long message_contexts_ = 0;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace tarvel
