#include "platform/scheduler/scheduler.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace platform::scheduler {

using namespace std::chrono;
using platform::core::fail;
using platform::core::Status;

struct Scheduler::Job {
  std::shared_ptr<const std::function<void()>> action;
  // Every-n-minutes jobs have a period; daily ones a day count and a time of
  // day on the zone's wall clock.
  microseconds period{0};
  int days = 0;
  seconds timeOfDay{0};

  Instant next{};
  local_days day{};  // a daily job's date, on the zone's calendar, of `next`
};

// What the runs' threads share with the scheduler. It lives as long as the
// last of them, so a run that outlasts the scheduler touches nothing freed.
struct Scheduler::Runs {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  bool stopping = false;
};

namespace {

void runOnce(const std::function<void()>& action) {
  // A run handles its own failures; one that throws anyway must not take the
  // service down with it, nor keep later runs from starting.
  try {
    action();
  } catch (const std::exception& e) {
    platform::log::print(fmt::format("scheduled run failed: {}", e.what()));
  } catch (...) {
    platform::log::print("scheduled run failed");
  }
}

}  // namespace

Scheduler::Scheduler(platform::core::Zone zone, std::shared_ptr<Clock> clock)
    : zone_(zone), clock_(std::move(clock)), runs_(std::make_shared<Runs>()) {}

Scheduler::~Scheduler() { stop(steady_clock::now()); }

Status Scheduler::everyDaysAt(int days, int hour, int minute, int second, std::function<void()> job) {
  if (days < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return fail(fmt::format("invalid daily schedule: every {} days at {:02}:{:02}:{:02}", days, hour, minute, second));
  }
  Job j;
  j.action = std::make_shared<const std::function<void()>>(std::move(job));
  j.days = days;
  j.timeOfDay = hours(hour) + minutes(minute) + seconds(second);
  return add(std::move(j));
}

Status Scheduler::everyMinutes(int minutes, std::function<void()> job) {
  if (minutes < 1) return fail(fmt::format("invalid schedule: every {} minutes", minutes));
  Job j;
  j.action = std::make_shared<const std::function<void()>>(std::move(job));
  j.period = std::chrono::minutes(minutes);
  return add(std::move(j));
}

Status Scheduler::add(Job job) {
  if (!*job.action) return fail("scheduled job has no function");
  std::lock_guard lock(lifecycle_);
  if (started_) return fail("scheduler already started");
  jobs_.push_back(std::move(job));
  return {};
}

namespace {

Instant atTimeOfDay(const platform::core::Zone& zone, local_days day, seconds timeOfDay) {
  return Instant{zone.toInstant(local_seconds{day + timeOfDay}).time_since_epoch()};
}

}  // namespace

void Scheduler::start() {
  std::lock_guard lock(lifecycle_);
  if (started_) return;
  started_ = true;
  if (jobs_.empty()) return;

  Instant now = clock_->now();
  for (Job& j : jobs_) {
    if (j.period.count() > 0) {
      j.next = now;
      continue;
    }
    auto local = local_time<microseconds>{(now + zone_.offsetAt(floor<seconds>(now))).time_since_epoch()};
    j.day = floor<days>(local);
    j.next = atTimeOfDay(zone_, j.day, j.timeOfDay);
    if (j.next <= now) {
      j.day += days(1);
      j.next = atTimeOfDay(zone_, j.day, j.timeOfDay);
    }
  }
  loop_ = std::jthread([this](std::stop_token stop) { loop(std::move(stop)); });
}

void Scheduler::loop(std::stop_token stop) {
  for (;;) {
    auto soonest = std::min_element(jobs_.begin(), jobs_.end(),
                                    [](const Job& a, const Job& b) { return a.next < b.next; });
    if (!clock_->waitUntil(soonest->next, stop)) return;
    Instant now = clock_->now();
    for (Job& j : jobs_) {
      if (j.next > now) continue;
      {
        std::lock_guard lock(runs_->mutex);
        if (runs_->stopping) return;
        ++runs_->running;
        try {
          std::thread([runs = runs_, action = j.action] {
            runOnce(*action);
            std::lock_guard done(runs->mutex);
            if (--runs->running == 0) runs->idle.notify_all();
          }).detach();
        } catch (const std::system_error& e) {
          // No thread to be had just now: this run is lost, the next one
          // falls due as usual.
          --runs_->running;
          platform::log::print(fmt::format("scheduled run not started: {}", e.what()));
        }
      }
      // Times missed while the process was suspended or the clock jumped
      // ahead fold into the run just started rather than follow in a burst;
      // the schedule keeps its phase.
      if (j.period.count() > 0) {
        j.next += j.period;
        if (j.next <= now) j.next += ((now - j.next) / j.period + 1) * j.period;
      } else {
        do {
          j.day += days(j.days);
          j.next = atTimeOfDay(zone_, j.day, j.timeOfDay);
        } while (j.next <= now);
      }
    }
  }
}

bool Scheduler::stop(steady_clock::time_point deadline) {
  {
    std::lock_guard lock(lifecycle_);
    started_ = true;  // a stopped scheduler stays stopped
    {
      std::lock_guard runs(runs_->mutex);
      runs_->stopping = true;
    }
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
  }
  std::unique_lock lock(runs_->mutex);
  return runs_->idle.wait_until(lock, deadline, [&] { return runs_->running == 0; });
}

}  // namespace platform::scheduler
