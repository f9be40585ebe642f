#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace platform::http {

// Threads for handlers that may block. A task waits for no other: the pool
// reuses an idle thread when there is one and starts a new one otherwise. A
// thread left idle for a while ends, so a burst does not keep its threads.
class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::steady_clock::duration idleLife = std::chrono::seconds(30))
      : idleLife_(idleLife) {}
  ~WorkerPool();  // join()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when no thread could be had at all; the task is then dropped. When
  // threads run but none more can start, the task waits for one of them.
  bool submit(std::function<void()> task);
  // Runs what was submitted, then ends and joins every thread.
  void join();
  size_t threads() const;

 private:
  void work(std::list<std::thread>::iterator self);
  void reap(std::unique_lock<std::mutex>& lock);

  const std::chrono::steady_clock::duration idleLife_;
  mutable std::mutex mu_;
  std::condition_variable wake_, ended_;
  std::deque<std::function<void()>> tasks_;
  std::list<std::thread> running_;
  std::list<std::thread> finished_;  // ended on their own, still to be joined
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace platform::http
