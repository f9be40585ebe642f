#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>

#include "platform/core/datetime.hpp"

namespace platform::scheduler {

using Instant = platform::core::Micros;

// The time source of a scheduler, so that tests can drive the schedule by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Blocks until now() has reached `until` (a wake-up before it goes back to
  // sleep) or stop is requested. True when the instant was reached.
  virtual bool waitUntil(Instant until, std::stop_token stop) = 0;
};

// The host's wall clock, shared by every scheduler.
std::shared_ptr<Clock> systemClock();

// A clock that moves only when told to. Moving it wakes every waiter whose
// instant it reaches.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start) : now_(start) {}

  Instant now() const override;
  bool waitUntil(Instant until, std::stop_token stop) override;

  // Moves the clock to `to`; a clock never runs backwards, so an earlier
  // instant leaves it where it is.
  void set(Instant to);
  void advance(std::chrono::microseconds by);

  // Blocks until exactly n threads are asleep in waitUntil() on an instant
  // still ahead: after a move, this is how a caller knows that the threads the
  // move woke have done their work and gone back to sleep. False when that has
  // not happened within `patience`, so a broken caller fails instead of hanging.
  bool awaitSleepers(std::size_t n, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  Instant now_;
  std::multiset<Instant> sleepers_;  // the instants waited on
};

}  // namespace platform::scheduler
