#include "platform/sql/watchdog.hpp"

#include <sys/socket.h>

#include <fmt/format.h>

#include "platform/sql/connection.hpp"

namespace platform::sql::detail {

Watchdog::~Watchdog() {
  if (thread_.joinable()) {
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
  }
}

Watchdog::Watch::Watch(Watchdog& dog, const core::Context& ctx, const Connection& conn) {
  auto token = ctx.stopToken();
  auto deadline = ctx.deadline();
  if (!token.stop_possible() && !deadline) return;
  dog_ = &dog;
  bool wake = false;
  {
    std::lock_guard lock(dog.mu_);
    dog.entries_.push_back(Entry{conn.threadId(), conn.socket(), deadline});
    entry_ = std::prev(dog.entries_.end());
    if (!dog.thread_.joinable()) dog.thread_ = std::jthread([&dog](std::stop_token st) { dog.run(st); });
    // Only a deadline earlier than the thread's next wake-up changes when it
    // must wake; a cancellable call wakes it through its callback. So calls
    // under the usual long limits cost no thread switch.
    wake = deadline && *deadline < dog.wakeAt_;
    if (wake) ++dog.generation_;
  }
  if (wake) dog.cv_.notify_all();
  if (token.stop_possible()) {
    Watchdog* d = dog_;
    auto it = entry_;
    onStop_.emplace(token, std::function<void()>([d, it] {
      {
        std::lock_guard lock(d->mu_);
        it->requested = true;
        ++d->generation_;
      }
      d->cv_.notify_all();
    }));
  }
}

Watchdog::Watch::~Watch() {
  if (dog_ == nullptr) return;
  // Unregister first: the callback takes the lock.
  onStop_.reset();
  std::unique_lock lock(dog_->mu_);
  // A kill in flight still uses the socket number; let it finish before the
  // connection can be closed and the number reused.
  dog_->cv_.wait(lock, [&] { return !entry_->killing; });
  dog_->entries_.erase(entry_);
}

bool Watchdog::Watch::firedLocked() const {
  std::lock_guard lock(dog_->mu_);
  return entry_->fired || entry_->killing;
}

void Watchdog::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    auto now = core::Context::Clock::now();
    std::optional<core::Context::Clock::time_point> next;
    Entry* due = nullptr;
    for (auto& e : entries_) {
      if (e.fired || e.killing) continue;
      if (e.requested || (e.deadline && *e.deadline <= now)) {
        due = &e;
        break;
      }
      if (e.deadline && (!next || *e.deadline < *next)) next = e.deadline;
    }
    if (due != nullptr) {
      due->killing = true;
      Entry copy = *due;
      lock.unlock();
      kill(copy);
      lock.lock();
      due->killing = false;
      due->fired = true;
      cv_.notify_all();
      continue;
    }
    auto seen = generation_;
    auto changed = [&] { return generation_ != seen; };
    wakeAt_ = next.value_or(core::Context::Clock::time_point::max());
    if (next) {
      cv_.wait_until(lock, stop, *next, changed);
    } else {
      cv_.wait(lock, stop, changed);
    }
    // Until it waits again, any new deadline may be the earliest.
    wakeAt_ = core::Context::Clock::time_point::min();
  }
}

void Watchdog::kill(const Entry& e) {
  // Bounded so that an unreachable server cannot hold the kill up for long.
  auto ctx = core::Context::background().withTimeout(std::chrono::seconds(2));
  if (auto killer = Connection::open(config_, port_, ctx)) {
    auto text = fmt::format("KILL QUERY {}", e.threadId);
    if (mysql_real_query((*killer)->handle(), text.data(), text.size()) != 0) (void)(*killer)->error();
  }
  ::shutdown(e.socket, SHUT_RDWR);
}

}  // namespace platform::sql::detail
