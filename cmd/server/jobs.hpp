#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/core/datetime.hpp"
#include "platform/scheduler/clock.hpp"
#include "platform/scheduler/scheduler.hpp"

// The scheduled reminder runs: daily at 08:00 Sydney time and every minute
// from the start. The set-up runs on a thread of its own so that start-up
// does not wait for the zone database.
class ScheduledJobs {
 public:
  using ZoneLookup = std::function<platform::core::Result<platform::core::Zone>(std::string_view)>;

  // Starts the scheduler thread and returns at once. `run` is the reminder
  // run; the lookup and the clock are the host's unless a test brings its own.
  explicit ScheduledJobs(std::function<void()> run, ZoneLookup lookup = platform::core::Zone::named,
                         std::shared_ptr<platform::scheduler::Clock> clock = platform::scheduler::systemClock());
  ~ScheduledJobs();

  // Starts no further run and waits for the runs under way until the
  // deadline; true when none is left. Safe to call from several threads.
  bool stop(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::mutex joinMu_;
  bool stopped_ = false;
  std::unique_ptr<platform::scheduler::Scheduler> scheduler_;
  std::thread setup_;
};
