#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarvel {

// Worker threads that grow with demand: a task never waits for a busy worker, so a command stuck on a
// dead server or a long transfer cannot starve the others. Idle workers leave after a while.
class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  // Runs tasks with the same key one after the other, in submission order; other keys go on meanwhile.
  void submit_serial(const std::string& key, std::function<void()> task);
  // Blocks until every submitted task has finished.
  void wait_idle();
  // The same, for at most `limit`; whether all had finished.
  bool wait_idle_for(std::chrono::milliseconds limit);

 private:
  void worker_loop();
  void drain_serial(const std::string& key);

  std::mutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
  size_t unfinished_ = 0;
  bool stopping_ = false;
  std::condition_variable threads_gone_;

  std::mutex serial_lock_;
  std::unordered_map<std::string, std::deque<std::function<void()>>> serial_;
};

}  // namespace tarvel
