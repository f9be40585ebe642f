// The service's two schedules, on a hand-driven clock: the minute job at
// start and every minute after, the daily job at 08:00 in Sydney, and UTC
// with a log line when the zone cannot be loaded.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd/server/jobs.hpp"

namespace {

using namespace std::chrono_literals;
using platform::core::Civil;
using platform::core::DateTime;
using platform::core::Zone;
using platform::scheduler::ManualClock;

struct Runs {
  std::mutex mu;
  std::condition_variable grew;
  std::vector<std::string> at;  // the clock's time of each run, in UTC
  bool await(std::size_t n) {
    std::unique_lock lock(mu);
    return grew.wait_for(lock, 10s, [&] { return at.size() >= n; });
  }
};

DateTime utc(unsigned h, unsigned mi, unsigned s) { return DateTime::fromCivil(Civil{2026, 3, 10, h, mi, s, 0}); }

TEST(ScheduledJobs, WithoutTheZoneDatabaseTheDailyRunIsAt0800Utc) {
  auto clock = std::make_shared<ManualClock>(utc(7, 59, 30).instant());
  Runs runs;
  auto run = [&] {
    std::lock_guard lock(runs.mu);
    runs.at.push_back(DateTime(clock->now()).toString());
    runs.grew.notify_all();
  };
  auto noZones = [](std::string_view name) -> platform::core::Result<Zone> {
    return platform::core::fail(fmt::format("unknown time zone {}", name));
  };
  ::testing::internal::CaptureStderr();
  {
    ScheduledJobs jobs(run, noZones, clock);
    ASSERT_TRUE(runs.await(1));  // the minute job, at start
    ASSERT_TRUE(clock->awaitSleepers(1));
    clock->set(utc(8, 0, 0).instant());
    ASSERT_TRUE(runs.await(2));  // the daily job, 08:00 UTC
    ASSERT_TRUE(clock->awaitSleepers(1));
    clock->set(utc(8, 0, 30).instant());
    ASSERT_TRUE(runs.await(3));  // the minute job keeps the start's second
    ASSERT_TRUE(clock->awaitSleepers(1));
    EXPECT_TRUE(jobs.stop(std::chrono::steady_clock::now() + 10s));
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to load Sydney timezone: unknown time zone Australia/Sydney\n"), std::string::npos) << log;
  EXPECT_EQ(runs.at, (std::vector<std::string>{"2026-03-10T07:59:30Z", "2026-03-10T08:00:00Z", "2026-03-10T08:00:30Z"}));
}

TEST(ScheduledJobs, TheDailyRunIsAt0800Sydney) {
  // 07:59:30 on 10 March 2026 in Sydney (daylight time, UTC+11) is 20:59:30 UTC the day before.
  auto sydney = Zone::named("Australia/Sydney");
  ASSERT_TRUE(sydney) << sydney.error().text();
  auto clock = std::make_shared<ManualClock>(DateTime::fromCivil({2026, 3, 10, 7, 59, 30, 0}, *sydney).instant());
  Runs runs;
  auto run = [&] {
    std::lock_guard lock(runs.mu);
    runs.at.push_back(DateTime(clock->now()).in(*sydney).toString());
    runs.grew.notify_all();
  };
  ScheduledJobs jobs(run, Zone::named, clock);
  ASSERT_TRUE(runs.await(1));
  ASSERT_TRUE(clock->awaitSleepers(1));
  clock->set(DateTime::fromCivil({2026, 3, 10, 8, 0, 0, 0}, *sydney).instant());
  ASSERT_TRUE(runs.await(2));
  ASSERT_TRUE(clock->awaitSleepers(1));
  EXPECT_TRUE(jobs.stop(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(runs.at, (std::vector<std::string>{"2026-03-10T07:59:30+11:00", "2026-03-10T08:00:00+11:00"}));
}

}  // namespace
