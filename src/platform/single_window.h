#pragma once
// One window per data folder: a second start brings the running window forward and ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/unique_fd.h"

namespace tarvel {

class SingleWindow {
 public:
  // Takes the data folder's window lock (".window.lock", held while the process lives). When
  // another window holds it, asks that window to come forward and answers null. `wait` is how long
  // to wait for a window that is closing (a version started by an update replaces the one that
  // started it).
  static std::unique_ptr<SingleWindow> acquire(const std::filesystem::path& folder, std::chrono::milliseconds wait);

  SingleWindow(UniqueFd lock, UniqueFd listener) : lock_(std::move(lock)), listener_(std::move(listener)) {}
  ~SingleWindow();
  SingleWindow(const SingleWindow&) = delete;
  SingleWindow& operator=(const SingleWindow&) = delete;

  // Calls `present` on the GLib main loop whenever a later start asks (only from the same user).
  // Destroy the object as soon as the window has closed: a start waiting for it then goes ahead.
  void on_present(std::function<void()> present);

 private:
  void serve_one();

  UniqueFd lock_;
  UniqueFd listener_;  // may be invalid: then later starts simply find the lock held
  std::function<void()> present_;
  unsigned watch_ = 0;
};

}  // namespace tarvel
