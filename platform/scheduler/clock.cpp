#include "platform/scheduler/clock.hpp"

#include <iterator>

namespace platform::scheduler {

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }

  bool waitUntil(Instant until, std::stop_token stop) override {
    // Nothing notifies this variable but a stop request; it exists so the
    // sleep is cut short by one. Waking early (a spurious wake-up, the wall
    // clock set back) loops until the instant has truly come.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested() && now() < until) {
      wake.wait_until(lock, stop, until, [] { return false; });
    }
    return !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::waitUntil(Instant until, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  auto mine = sleepers_.insert(until);
  changed_.notify_all();
  bool reached = changed_.wait(lock, stop, [&] { return now_ >= until; });
  sleepers_.erase(mine);
  changed_.notify_all();
  return reached && !stop.stop_requested();
}

void ManualClock::set(Instant to) {
  std::lock_guard lock(mutex_);
  if (to > now_) now_ = to;
  changed_.notify_all();
}

void ManualClock::advance(std::chrono::microseconds by) {
  std::lock_guard lock(mutex_);
  if (by.count() > 0) now_ += by;
  changed_.notify_all();
}

bool ManualClock::awaitSleepers(std::size_t n, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] {
    auto ahead = sleepers_.upper_bound(now_);
    return static_cast<std::size_t>(std::distance(ahead, sleepers_.end())) == n;
  });
}

}  // namespace platform::scheduler
