#pragma once
// A backend as the programs build it (context, command table, workers) over a temporary data folder,
// with every emitted event recorded for the test to wait on.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/app_context.h"
#include "bridge/dispatcher.h"
#include "bridge/json_text.h"

namespace tarvel::test {

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, nlohmann::json payload) override {
    std::lock_guard lock(lock_);
    // Shell output is also joined as it comes: a flood of many MB arrives in thousands of events, and
    // joining them all again on every event made a waiting test quadratic in the output (and held the
    // lock the emitting thread needs meanwhile).
    if (payload.is_object() && payload.value("type", "") == "data" && payload.contains("id") &&
        payload["data"].is_string())
      outputs_[payload.value("id", "")] += payload["data"].get_ref<const std::string&>();
    events_.push_back({{"event", event}, {"payload", std::move(payload)}});
    changed_.notify_all();
  }

  // The shell output of `id` so far, all "data" pieces joined.
  std::string output_of(const std::string& id) const {
    std::lock_guard lock(lock_);
    return output_locked(id);
  }

  // How many bytes of shell output `id` has had so far.
  size_t output_size(const std::string& id) const {
    std::lock_guard lock(lock_);
    return output_locked(id).size();
  }

  // Payloads of every event named `event`.
  std::vector<nlohmann::json> payloads(const std::string& event) const {
    std::lock_guard lock(lock_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
      if (e["event"] == event) out.push_back(e["payload"]);
    return out;
  }

  std::vector<nlohmann::json> messages_of(const std::string& id) const {
    std::lock_guard lock(lock_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
      if (e["payload"].value("id", "") == id) out.push_back(e["payload"]);
    return out;
  }

  // Waits until the output of `id` contains `needle`; false on timeout.
  bool wait_for_output(const std::string& id, const std::string& needle,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // Each look searches only what came since the last one (and the needle's length before it).
    size_t from = 0;
    return wait(
        [&] {
          const std::string& out = output_locked(id);
          if (out.find(needle, from) != std::string::npos) return true;
          from = out.size() >= needle.size() ? out.size() - needle.size() + 1 : 0;
          return false;
        },
        limit);
  }

  // Waits until the output of `id` matches `pattern`; its first group, or empty on timeout.
  std::string wait_for_capture(const std::string& id, const std::regex& pattern,
                               std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::string captured;
    wait(
        [&] {
          const std::string& out = output_locked(id);
          std::smatch m;
          if (!std::regex_search(out, m, pattern)) return false;
          captured = m[1];
          return true;
        },
        limit);
    return captured;
  }

  // Waits until `count` events named `event` have come; their payloads (fewer on timeout).
  std::vector<nlohmann::json> wait_for_events(const std::string& event, size_t count,
                                              std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::vector<nlohmann::json> out;
    wait(
        [&] {
          out.clear();
          for (const auto& e : events_)
            if (e["event"] == event) out.push_back(e["payload"]);
          return out.size() >= count;
        },
        limit);
    return out;
  }

  bool wait_for_type(const std::string& id, const std::string& type,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return wait(
        [&] {
          for (const auto& e : events_)
            if (e["payload"].value("id", "") == id && e["payload"].value("type", "") == type) return true;
          return false;
        },
        limit);
  }

 private:
  const std::string& output_locked(const std::string& id) const {
    static const std::string none;
    const auto it = outputs_.find(id);
    return it == outputs_.end() ? none : it->second;
  }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, done);
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> events_;
  std::map<std::string, std::string> outputs_;
};

class TestBackend {
 public:
  // The user's and the system's known_hosts are files of the test's own (absent until it writes them).
  TestBackend()
      : folder_(make_folder()),
        context_(folder_, events, {folder_ / "home" / ".ssh" / "known_hosts", folder_ / "etc" / "ssh_known_hosts"}),
        dispatcher_(context_) {}
  ~TestBackend() { std::filesystem::remove_all(folder_); }

  // Starts a call; the future yields its answer.
  std::future<CommandResult> start(const std::string& cmd, nlohmann::json args, DuplicateKeys dups = {}) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    dispatcher_.dispatch(cmd, std::move(args), std::move(dups),
                         [promise](CommandResult r) { promise->set_value(std::move(r)); });
    return future;
  }
  CommandResult call(const std::string& cmd, nlohmann::json args) { return start(cmd, std::move(args)).get(); }
  // A call given as JSON text, repeated keys and all.
  CommandResult call_text(const std::string& cmd, const std::string& args_text) {
    auto parsed = parse_json_text(args_text);
    return start(cmd, parsed->value, parsed->duplicates).get();
  }

  const std::filesystem::path& data_folder() const { return folder_; }
  std::filesystem::path user_known_hosts() const { return folder_ / "home" / ".ssh" / "known_hosts"; }
  std::filesystem::path system_known_hosts() const { return folder_ / "etc" / "ssh_known_hosts"; }
  AppContext& context() { return context_; }
  void wait_idle() { dispatcher_.wait_idle(); }
  // What the window program does when it ends.
  void shut_down(std::chrono::milliseconds grace) { dispatcher_.shut_down(grace); }

  RecordingSink events;

 private:
  static std::filesystem::path make_folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvel-test-XXXXXX").string();
    return mkdtemp(tmpl.data());
  }

  std::filesystem::path folder_;
  AppContext context_;
  Dispatcher dispatcher_;
};

// The text of a failed call, or "ok:" and the value.
inline std::string answer_text(const CommandResult& r) { return r.ok() ? "ok:" + r.value().dump() : r.error(); }

}  // namespace tarvel::test
