#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

namespace tarvel {

// Where events for the page go: the window's web view, or the headless driver's standard output.
// Called from any thread; events from one thread arrive in the order they were emitted.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, nlohmann::json payload) = 0;
};

}  // namespace tarvel
