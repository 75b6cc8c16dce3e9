/*
 * Checks the two ways WorkerPool runs work. Tasks given to submit run concurrently, so tasks
 * blocked on a shared future do not delay a later one. Tasks given to submit_serial under one key
 * run one at a time in submission order, while other keys keep moving. Each test opens its gate
 * and then calls wait_idle, so no task still refers to the stack after the test returns.
 */
#include "bridge/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace tarvel {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, ABlockedTaskDoesNotHoldUpOthers) {
  WorkerPool pool;
  std::promise<void> release;
  auto gate = release.get_future().share();
  // With eight tasks blocked, the ninth still has to run within five seconds, so at least nine
  // tasks can be in progress at once.
  for (int i = 0; i < 8; ++i) pool.submit([gate] { gate.wait(); });
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
  pool.wait_idle();
}

TEST(WorkerPool, SerialTasksKeepTheirOrderWhileOtherKeysProceed) {
  WorkerPool pool;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::vector<int> order;
  pool.submit_serial("a", [gate] { gate.wait(); });
  // The 200 tasks under "a" queue behind the blocked first one, and "b" must still finish
  // meanwhile; order stays empty until the gate opens.
  for (int i = 0; i < 200; ++i) pool.submit_serial("a", [&order, i] { order.push_back(i); });
  std::promise<void> other;
  pool.submit_serial("b", [&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(order.empty());
  release.set_value();
  pool.wait_idle();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace tarvel
