#include "cmd/server/jobs.hpp"

#include <string>
#include <system_error>

#include "platform/log/log.hpp"

ScheduledJobs::ScheduledJobs(std::function<void()> run, ZoneLookup lookup,
                             std::shared_ptr<platform::scheduler::Clock> clock) {
  setup_ = std::thread([this, run = std::move(run), lookup = std::move(lookup), clock = std::move(clock)] {
    auto zone = lookup("Australia/Sydney");
    if (!zone) platform::log::print("Failed to load Sydney timezone: " + zone.error().text());
    auto scheduler =
        std::make_unique<platform::scheduler::Scheduler>(zone ? *zone : platform::core::Zone::utc(), clock);
    (void)scheduler->everyDaysAt(1, 8, 0, 0, run);
    (void)scheduler->everyMinutes(1, run);
    std::lock_guard lock(mu_);
    // A stop that came first wins: nothing is started after it.
    if (stopped_) return;
    try {
      scheduler->start();
    } catch (const std::system_error& e) {
      // No thread to be had: no runs, but the process goes on serving.
      platform::log::print(std::string("Scheduled jobs not started: ") + e.what());
      return;
    }
    scheduler_ = std::move(scheduler);
  });
}

ScheduledJobs::~ScheduledJobs() { (void)stop(std::chrono::steady_clock::now()); }

bool ScheduledJobs::stop(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  {
    // The stop thread and main may both get here.
    std::lock_guard join(joinMu_);
    if (setup_.joinable()) setup_.join();
  }
  std::lock_guard lock(mu_);
  return scheduler_ == nullptr || scheduler_->stop(deadline);
}
