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
  {
    std::lock_guard lock(mu_);
    const bool stale = !offset_ || steady_clock::now() - askedAt_ >= refresh_;
    // One asker at a time while an answer is known: the others go on with
    // the known offset rather than wait on a database call (never under
    // the lock, so a stalled database holds only its asker).
    if (!stale || (asking_ && offset_)) {
      return DateTime(time_point_cast<microseconds>(system_clock::now()) + *offset_);
    }
    asking_ = true;
  }
  auto sent = system_clock::now();
  auto theirs = clock_.Now(ctx);
  auto received = system_clock::now();
  std::lock_guard lock(mu_);
  asking_ = false;
  if (!theirs) return platform::core::fail(theirs.error());
  // Our clock at the middle of the round trip against theirs.
  auto ours = time_point_cast<microseconds>(sent + (received - sent) / 2);
  offset_ = theirs->instant() - ours;
  askedAt_ = steady_clock::now();
  return DateTime(time_point_cast<microseconds>(system_clock::now()) + *offset_);
}

}  // namespace handlers
