/*
 * A thread pool that grows with demand. `submit` queues a task and either wakes an idle worker or
 * starts a new detached thread, so a queued task never waits behind a busy one, and a worker that
 * has nothing to do for 30 seconds exits. `unfinished_` counts each task from submission until it
 * has run, which is what `wait_idle` and `wait_idle_for` wait on. `submit_serial` runs the tasks
 * that share a key one at a time, in order, on top of `submit`. The destructor waits for every
 * thread to leave.
 */
#include "bridge/worker_pool.h"

#include <chrono>
#include <thread>

namespace tarvel {
namespace {
constexpr auto kIdleExit = std::chrono::seconds(30);
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(lock_);
  stopping_ = true;
  work_ready_.notify_all();
  threads_gone_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(lock_);
  ++unfinished_;
  queue_.push_back(std::move(task));
  // A new thread starts only when the idle workers cannot cover the queue. With 2 idle and 2
  // queued, one is woken; with 1 idle and 2 queued, a thread is added.
  if (idle_ >= queue_.size()) {
    work_ready_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker_loop(); }).detach();
}

void WorkerPool::worker_loop() {
  std::unique_lock lock(lock_);
  for (;;) {
    ++idle_;
    // A timeout makes `woke` false and the worker leaves. While stopping, it keeps taking tasks
    // until the queue is empty.
    bool woke = work_ready_.wait_for(lock, kIdleExit, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woke || (stopping_ && queue_.empty())) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    // The task is destroyed outside the lock and before it is counted as finished, so whatever it
    // captured is released by the time `wait_idle` returns.
    task = nullptr;
    lock.lock();
    if (--unfinished_ == 0) all_done_.notify_all();
  }
  if (--threads_ == 0) threads_gone_.notify_all();
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(lock_);
  all_done_.wait(lock, [&] { return unfinished_ == 0; });
}

bool WorkerPool::wait_idle_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  return all_done_.wait_for(lock, limit, [&] { return unfinished_ == 0; });
}

void WorkerPool::submit_serial(const std::string& key, std::function<void()> task) {
  {
    std::lock_guard lock(serial_lock_);
    auto& q = serial_[key];
    q.push_back(std::move(task));
    if (q.size() > 1) return;  // a drain for this key is under way and will reach it
  }
  submit([this, key] { drain_serial(key); });
}

void WorkerPool::drain_serial(const std::string& key) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(serial_lock_);
      task = std::move(serial_[key].front());
    }
    task();
    std::lock_guard lock(serial_lock_);
    auto it = serial_.find(key);
    // The front is popped only after it has run. This keeps `q.size() > 1` in `submit_serial` true
    // while a drain is running, so no second drain starts for the same key.
    it->second.pop_front();
    if (it->second.empty()) {
      serial_.erase(it);
      return;
    }
  }
}

}  // namespace tarvel
