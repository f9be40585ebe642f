#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "internal/kel/handlers/quotes/quotes_handler.hpp"
#include "platform/scheduler/scheduler.hpp"

// The scheduled reminder runs: daily at 08:00 Sydney time and every minute
// from the start. The set-up runs on a thread of its own so that start-up
// does not wait for the zone database.
class ScheduledJobs {
 public:
  // Starts the scheduler thread and returns at once.
  explicit ScheduledJobs(const handlers::QuotesHandler& quotes);
  ~ScheduledJobs();

  // Starts no further run and waits for the runs under way until the
  // deadline; true when none is left.
  bool stop(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  bool stopped_ = false;
  std::unique_ptr<platform::scheduler::Scheduler> scheduler_;
  std::thread setup_;
};
