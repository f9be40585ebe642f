#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace platform::http {

// Threads for handlers that may block, at most maxThreads of them: an idle
// one is reused, else a new one starts while there is room; past that a task
// waits in a short queue, and past that it is turned away, so that a flood
// costs a few threads and a quick refusal instead of a thread each. A thread
// left idle for a while ends, so a burst does not keep its threads.
//
// A waiting task marked later runs after every other waiting task: a client
// that pipelines many requests then delays only itself, not someone's first.
class WorkerPool {
 public:
  WorkerPool(size_t maxThreads, size_t maxQueued,
             std::chrono::steady_clock::duration idleLife = std::chrono::seconds(30))
      : maxThreads_(std::max<size_t>(maxThreads, 1)), maxQueued_(maxQueued), idleLife_(idleLife) {}
  ~WorkerPool();  // join()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the task can neither run nor wait (every thread busy and the
  // queue full, or no thread could start at all); it is then dropped.
  bool submit(std::function<void()> task, bool later = false);
  // Runs what was submitted, then ends and joins every thread.
  void join();
  size_t threads() const;

 private:
  void work(std::list<std::thread>::iterator self);
  void reap(std::unique_lock<std::mutex>& lock);

  const size_t maxThreads_, maxQueued_;
  const std::chrono::steady_clock::duration idleLife_;
  mutable std::mutex mu_;
  std::condition_variable wake_, ended_;
  size_t waiting() const { return tasks_.size() + later_.size(); }

  std::deque<std::function<void()>> tasks_, later_;
  std::list<std::thread> running_;
  std::list<std::thread> finished_;  // ended on their own, still to be joined
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace platform::http
