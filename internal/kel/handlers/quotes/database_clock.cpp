#include "internal/kel/handlers/quotes/database_clock.hpp"

namespace handlers {

using platform::core::DateTime;
using platform::core::Result;
using namespace std::chrono;

namespace {
constexpr std::string_view databaseNow = "SELECT NOW(6)";
}

Result<DateTime> SQLDatabaseClock::Now(const platform::core::Context& ctx) const {
  DateTime now;
  if (auto st = db_.QueryRowContext(ctx, databaseNow, {}).scan(now); !st) return platform::core::fail(st.error());
  return now;
}

Result<DateTime> DatabaseToday::now(const platform::core::Context& ctx) const {
  std::unique_lock lock(mu_);
  if (!offset_ || steady_clock::now() - askedAt_ >= refresh_) {
    // One asker at a time; the others wait for its answer rather than all
    // asking at once when the minute turns.
    auto sent = system_clock::now();
    auto theirs = clock_.Now(ctx);
    if (!theirs) return platform::core::fail(theirs.error());
    auto received = system_clock::now();
    // Our clock at the middle of the round trip against theirs.
    auto ours = time_point_cast<microseconds>(sent + (received - sent) / 2);
    offset_ = theirs->instant() - ours;
    askedAt_ = steady_clock::now();
  }
  return DateTime(time_point_cast<microseconds>(system_clock::now()) + *offset_);
}

}  // namespace handlers
