#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/core/datetime.hpp"
#include "platform/scheduler/clock.hpp"
#include "platform/scheduler/scheduler.hpp"

using namespace std::chrono_literals;
using platform::core::Civil;
using platform::core::DateTime;
using platform::core::Zone;
using platform::scheduler::Instant;
using platform::scheduler::ManualClock;
using platform::scheduler::Scheduler;

namespace {

Zone sydney() {
  auto zone = Zone::named("Australia/Sydney");
  EXPECT_TRUE(zone) << zone.error().text();
  return zone ? *zone : Zone::utc();
}

Instant at(const Civil& c, const Zone& zone) { return DateTime::fromCivil(c, zone).instant(); }

// The runs' own account of what happened, in the order it happened.
class Recorder {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    grew_.notify_all();
  }
  // Waits (with a guard against hanging) until n lines are in.
  bool awaitCount(std::size_t n) {
    std::unique_lock lock(mutex_);
    return grew_.wait_for(lock, 10s, [&] { return lines_.size() >= n; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable grew_;
  std::vector<std::string> lines_;
};

struct Expected {
  const char* job;
  Civil when;
};

// Moves the clock through `steps`; after each one waits for the scheduler to
// go back to sleep and for every run due by then to have reported, then
// compares the whole account with `expected`.
void drive(Scheduler& scheduler, ManualClock& clock, Recorder& recorder, const Zone& zone,
           const std::vector<Instant>& steps, const std::vector<Expected>& expected) {
  auto dueBy = [&](Instant t) {
    return static_cast<std::size_t>(std::count_if(expected.begin(), expected.end(),
                                                  [&](const Expected& e) { return at(e.when, zone) <= t; }));
  };
  scheduler.start();
  for (std::size_t i = 0; i <= steps.size(); ++i) {
    if (i > 0) clock.set(steps[i - 1]);
    ASSERT_TRUE(clock.awaitSleepers(1)) << "step " << i;
    ASSERT_TRUE(recorder.awaitCount(dueBy(clock.now()))) << "step " << i;
  }
  ASSERT_TRUE(scheduler.stop(std::chrono::steady_clock::now() + 10s));

  std::vector<std::string> want;
  for (const Expected& e : expected) want.push_back(fmt::format("{} {}", e.job, DateTime(at(e.when, zone), zone).toString()));
  auto got = recorder.lines();
  // Runs due at one instant report in either order.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

std::function<void()> recording(const char* job, std::shared_ptr<ManualClock> clock,
                                std::shared_ptr<Recorder> recorder, Zone zone) {
  return [=] { recorder->add(fmt::format("{} {}", job, DateTime(clock->now(), zone).toString())); };
}

struct StartCase {
  const char* name;
  Civil start;
  std::vector<Civil> steps;
  std::vector<Expected> expected;
};

}  // namespace

// The two jobs of the service, started on either side of 08:00 Sydney time.
TEST(Scheduler, DailyAndEveryMinuteFromTheStart) {
  const std::vector<StartCase> cases = {
      {"before eight: the daily run comes the same day",
       {2026, 12, 15, 7, 59, 30},
       {{2026, 12, 15, 7, 59, 59}, {2026, 12, 15, 8, 0, 0}, {2026, 12, 15, 8, 0, 29}, {2026, 12, 15, 8, 0, 30},
        {2026, 12, 15, 8, 1, 0}, {2026, 12, 15, 8, 1, 30}, {2026, 12, 15, 8, 2, 30}},
       {{"minute", {2026, 12, 15, 7, 59, 30}},
        {"daily", {2026, 12, 15, 8, 0, 0}},
        {"minute", {2026, 12, 15, 8, 0, 30}},
        {"minute", {2026, 12, 15, 8, 1, 30}},
        {"minute", {2026, 12, 15, 8, 2, 30}}}},
      // The jump to the next morning also shows that missed minutes fold into
      // one run and that the runs keep the start's second.
      {"after eight: the daily run comes the next day",
       {2026, 12, 15, 8, 0, 30},
       {{2026, 12, 15, 8, 1, 0}, {2026, 12, 15, 8, 1, 30}, {2026, 12, 15, 8, 2, 0}, {2026, 12, 16, 7, 59, 45},
        {2026, 12, 16, 7, 59, 59}, {2026, 12, 16, 8, 0, 0}, {2026, 12, 16, 8, 0, 30}, {2026, 12, 16, 8, 1, 30}},
       {{"minute", {2026, 12, 15, 8, 0, 30}},
        {"minute", {2026, 12, 15, 8, 1, 30}},
        {"minute", {2026, 12, 16, 7, 59, 45}},
        {"daily", {2026, 12, 16, 8, 0, 0}},
        {"minute", {2026, 12, 16, 8, 0, 30}},
        {"minute", {2026, 12, 16, 8, 1, 30}}}},
  };
  const Zone zone = sydney();
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>(at(c.start, zone));
    auto recorder = std::make_shared<Recorder>();
    Scheduler scheduler(zone, clock);
    ASSERT_TRUE(scheduler.everyDaysAt(1, 8, 0, 0, recording("daily", clock, recorder, zone)));
    ASSERT_TRUE(scheduler.everyMinutes(1, recording("minute", clock, recorder, zone)));
    std::vector<Instant> steps;
    for (const Civil& s : c.steps) steps.push_back(at(s, zone));
    drive(scheduler, *clock, *recorder, zone, steps, c.expected);
  }
}

// The daily job alone, its clock moved an hour at a time: a run a day at 08:00
// on the zone's wall clock, also on the days the clocks change.
TEST(Scheduler, DailyRunKeepsTheWallClockTime) {
  struct Case {
    const char* name;
    Zone zone;
    Civil start;
    int hoursToRun;
    std::vector<Expected> expected;
  };
  const std::vector<Case> cases = {
      {"Sydney, daylight saving ends on 5 April",
       sydney(),
       {2026, 4, 3, 12},
       96,
       {{"daily", {2026, 4, 4, 8}}, {"daily", {2026, 4, 5, 8}}, {"daily", {2026, 4, 6, 8}}, {"daily", {2026, 4, 7, 8}}}},
      {"Sydney, daylight saving starts on 4 October",
       sydney(),
       {2026, 10, 2, 12},
       96,
       {{"daily", {2026, 10, 3, 8}}, {"daily", {2026, 10, 4, 8}}, {"daily", {2026, 10, 5, 8}}, {"daily", {2026, 10, 6, 8}}}},
      {"UTC, the fallback zone", Zone::utc(), {2026, 12, 15, 5}, 30, {{"daily", {2026, 12, 15, 8}}, {"daily", {2026, 12, 16, 8}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instant start = at(c.start, c.zone);
    auto clock = std::make_shared<ManualClock>(start);
    auto recorder = std::make_shared<Recorder>();
    Scheduler scheduler(c.zone, clock);
    ASSERT_TRUE(scheduler.everyDaysAt(1, 8, 0, 0, recording("daily", clock, recorder, c.zone)));
    std::vector<Instant> steps;
    for (int h = 1; h <= c.hoursToRun; ++h) steps.push_back(start + std::chrono::hours(h));
    drive(scheduler, *clock, *recorder, c.zone, steps, c.expected);
  }
}

// A run that takes 90 seconds does not hold back the next minute's run.
TEST(Scheduler, RunsOverlap) {
  const Zone zone = sydney();
  const Instant start = at({2026, 12, 15, 8, 0, 0}, zone);
  auto clock = std::make_shared<ManualClock>(start);
  auto recorder = std::make_shared<Recorder>();
  auto count = std::make_shared<std::atomic<int>>(0);
  Scheduler scheduler(zone, clock);
  ASSERT_TRUE(scheduler.everyMinutes(1, [=] {
    int n = ++*count;
    recorder->add(fmt::format("{} began {}", n, DateTime(clock->now(), zone).toString()));
    if (n == 1) clock->waitUntil(clock->now() + 90s, {});
    recorder->add(fmt::format("{} ended {}", n, DateTime(clock->now(), zone).toString()));
  }));
  scheduler.start();
  ASSERT_TRUE(clock->awaitSleepers(2));  // the scheduler and the first run
  ASSERT_TRUE(recorder->awaitCount(1));
  clock->set(start + 60s);
  ASSERT_TRUE(clock->awaitSleepers(2));
  ASSERT_TRUE(recorder->awaitCount(3));
  clock->set(start + 90s);
  ASSERT_TRUE(clock->awaitSleepers(1));
  ASSERT_TRUE(recorder->awaitCount(4));
  ASSERT_TRUE(scheduler.stop(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(recorder->lines(), (std::vector<std::string>{
                                   "1 began 2026-12-15T08:00:00+11:00",
                                   "2 began 2026-12-15T08:01:00+11:00",
                                   "2 ended 2026-12-15T08:01:00+11:00",
                                   "1 ended 2026-12-15T08:01:30+11:00",
                               }));
}

// stop() waits for the run under way and starts none after it; a run that
// outlives its deadline, and the scheduler itself, finishes safely.
TEST(Scheduler, StopLetsTheRunUnderWayFinish) {
  const Instant start = at({2026, 12, 15, 8, 0, 0}, Zone::utc());
  for (bool waitForIt : {true, false}) {
    SCOPED_TRACE(waitForIt ? "stop waits" : "stop gives up, the scheduler goes first");
    auto clock = std::make_shared<ManualClock>(start);
    auto recorder = std::make_shared<Recorder>();
    auto scheduler = std::make_unique<Scheduler>(Zone::utc(), clock);
    ASSERT_TRUE(scheduler->everyMinutes(1, [=] {
      recorder->add("began");
      clock->waitUntil(clock->now() + 90s, {});
      recorder->add("ended");
    }));
    scheduler->start();
    ASSERT_TRUE(clock->awaitSleepers(2));  // the scheduler and the run
    if (waitForIt) {
      auto stopped = std::async(std::launch::async, [&] { return scheduler->stop(std::chrono::steady_clock::now() + 10s); });
      ASSERT_TRUE(clock->awaitSleepers(1));  // the scheduler has gone, the run is still asleep
      EXPECT_EQ(stopped.wait_for(20ms), std::future_status::timeout);
      clock->set(start + 5min);
      EXPECT_TRUE(stopped.get());
      EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"began", "ended"}));
    } else {
      EXPECT_FALSE(scheduler->stop(std::chrono::steady_clock::now()));
      scheduler.reset();
      clock->set(start + 5min);
      ASSERT_TRUE(recorder->awaitCount(2));
      EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"began", "ended"}));
    }
  }
}

// The real clock's sleep ends at its instant, or at once on a stop request.
TEST(SystemClock, WakesAtTheInstantOrOnStop) {
  auto clock = platform::scheduler::systemClock();
  Instant soon = clock->now() + 2ms;
  EXPECT_TRUE(clock->waitUntil(soon, {}));
  EXPECT_GE(clock->now(), soon);

  std::stop_source stop;
  auto asleep = std::async(std::launch::async, [&] { return clock->waitUntil(clock->now() + 24h, stop.get_token()); });
  stop.request_stop();
  EXPECT_FALSE(asleep.get());
}

TEST(Scheduler, RefusesSchedulesItCannotKeep) {
  Scheduler scheduler(Zone::utc(), std::make_shared<ManualClock>(Instant{}));
  auto job = [] {};
  EXPECT_EQ(scheduler.everyMinutes(0, job).error().text(), "invalid schedule: every 0 minutes");
  EXPECT_EQ(scheduler.everyDaysAt(1, 24, 0, 0, job).error().text(), "invalid daily schedule: every 1 days at 24:00:00");
  EXPECT_EQ(scheduler.everyDaysAt(0, 8, 0, 0, job).error().text(), "invalid daily schedule: every 0 days at 08:00:00");
  EXPECT_EQ(scheduler.everyMinutes(1, nullptr).error().text(), "scheduled job has no function");
  scheduler.start();
  EXPECT_EQ(scheduler.everyMinutes(1, job).error().text(), "scheduler already started");
}
