/*
 * Runs tasks on threads that pull from two queues, with one mutex guarding all shared state. A
 * submitter leaves its task to a sleeping thread, starts a new thread, or queues the task. A
 * thread that ends moves its own handle to a second list, where the next submitter or the final
 * join collects it.
 */
#include "platform/http/server/worker_pool.hpp"

#include <system_error>

namespace platform::http {

WorkerPool::~WorkerPool() { join(); }

size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return running_.size();
}

bool WorkerPool::submit(std::function<void()> task, bool later) {
  std::unique_lock lock(mu_);
  reap(lock);
  auto& queue = later ? later_ : tasks_;
  // Sleepers already owed a task don't count: with idle_ 2 and one task waiting, one is still
  // free.
  if (waiting() < idle_) {
    queue.push_back(std::move(task));
    wake_.notify_one();
    return true;
  }
  if (running_.size() < maxThreads_) {
    try {
      running_.emplace_front();
      // The new thread blocks on mu_, held here, until its handle is stored and its task queued.
      auto self = running_.begin();
      *self = std::thread([this, self] { work(self); });
      queue.push_back(std::move(task));
      return true;
    } catch (const std::system_error&) {
      running_.pop_front();
    }
  }
  // Cannot wrap: the first test left waiting() at least idle_.
  if (running_.empty() || waiting() - idle_ >= maxQueued_) return false;
  queue.push_back(std::move(task));
  return true;
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  while (true) {
    if (waiting() == 0) {
      if (stopping_) break;
      ++idle_;
      bool woken = wake_.wait_for(lock, idleLife_, [&] { return waiting() != 0 || stopping_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    auto& queue = tasks_.empty() ? later_ : tasks_;
    auto task = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the pool may be told it is idle
    lock.lock();
  }
  // Whoever takes the lock next joins this thread; it has nothing left to do.
  finished_.splice(finished_.end(), running_, self);
  ended_.notify_all();
}

void WorkerPool::reap(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) return;
  std::list<std::thread> done;
  done.swap(finished_);
  // Joins happen unlocked so other threads can go on.
  lock.unlock();
  for (auto& t : done) t.join();
  lock.lock();
}

void WorkerPool::join() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [&] { return running_.empty(); });
  reap(lock);
  stopping_ = false;
}

}  // namespace platform::http
