#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/datetime.hpp"
#include "platform/core/error.hpp"
#include "platform/scheduler/clock.hpp"

namespace platform::scheduler {

// Starts jobs on their own timers: daily at a time of day on a zone's wall
// clock, or every n minutes. Each run gets a thread of its own, whether or not
// earlier runs are still going; what a run does or returns is its own affair.
class Scheduler {
 public:
  explicit Scheduler(platform::core::Zone zone, std::shared_ptr<Clock> clock = systemClock());
  ~Scheduler();  // stop() without waiting for runs under way
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Every `days` days at hour:minute:second on the zone's wall clock, the first
  // time today if that is still ahead at start(), else tomorrow; never at start.
  platform::core::Status everyDaysAt(int days, int hour, int minute, int second, std::function<void()> job);
  // At start() and then every `minutes` minutes after the start's instant.
  platform::core::Status everyMinutes(int minutes, std::function<void()> job);
  // Jobs are added before start(); afterwards adding one fails.

  // Returns at once; does nothing if already started (or stopped: a scheduler
  // runs once).
  void start();

  // Starts no further run, then waits until the runs under way have finished
  // or the deadline has passed. True when none is left running. Runs still
  // going at the deadline carry on safely on their own.
  bool stop(std::chrono::steady_clock::time_point deadline);

 private:
  struct Job;
  struct Runs;

  platform::core::Status add(Job job);
  void loop(std::stop_token stop);

  platform::core::Zone zone_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Runs> runs_;  // shared with every run's thread
  std::vector<Job> jobs_;       // the loop thread's alone once started
  std::mutex lifecycle_;        // start() against stop() and against adding
  bool started_ = false;
  std::jthread loop_;
};

}  // namespace platform::scheduler
