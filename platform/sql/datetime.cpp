/*
 * Converts date-times from the client, either as text or as MYSQL_TIME, into DateTime. Both ways
 * end in fromFields(), which checks the ranges and counts microseconds from the epoch, taking the
 * fields as UTC. Dates with a zero month or day become a default DateTime, and other impossible
 * values become errors.
 */
#include "platform/sql/datetime.hpp"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

namespace platform::sql::detail {

using core::Result;
using core::Status;

namespace {

Error invalidDate(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return Error(fmt::format("sql: invalid date-time value {:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s));
}

Result<DateTime> fromFields(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned long us) {
  if (y == 0 && mo == 0 && d == 0 && h == 0 && mi == 0 && s == 0 && us == 0) return DateTime();
  // A zero month or day (2026-01-00, which the server stores unless its mode
  // forbids it) names no instant either; read like the zero date, so that
  // one such row never fails a whole list.
  if (mo == 0 || d == 0) return DateTime();
  // Tested after the zero dates, so 0000-00-00 is accepted but 0000-05-01 fails here.
  if (y < 1 || y > 9999) return core::fail(fmt::format("year is not in the range [1, 9999]: {}", y));
  // Checked before month and day are built, since those types hold only small numbers reliably.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || us > 999999) {
    return core::fail(invalidDate(y, mo, d, h, mi, s));
  }
  using namespace std::chrono;
  year_month_day date{year{y}, month{mo}, day{d}};
  // 31 April is no date; a stored value never should be either.
  if (!date.ok()) return core::fail(invalidDate(y, mo, d, h, mi, s));
  return DateTime(core::Micros{sys_days{date}.time_since_epoch()} + hours{h} + minutes{mi} + seconds{s} +
                  microseconds{us});
}

}  // namespace

Result<DateTime> parseDateTime(std::string_view s) {
  // Reads exactly len digits: a sign or an early stop fails, so the month in 2026-1-05 is refused.
  auto num = [&](std::size_t pos, std::size_t len, unsigned& out) {
    if (pos + len > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
    return ec == std::errc() && p == s.data() + pos + len;
  };
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, us = 0;
  bool ok = num(0, 4, y) && s.size() >= 10 && s[4] == '-' && num(5, 2, mo) && s[7] == '-' && num(8, 2, d);
  // Ten characters are a plain date and mean midnight.
  if (ok && s.size() > 10) {
    ok = s.size() >= 19 && s[10] == ' ' && num(11, 2, h) && s[13] == ':' && num(14, 2, mi) && s[16] == ':' &&
         num(17, 2, sec);
    if (ok && s.size() > 19) {
      std::size_t digits = s.size() - 20;
      ok = s[19] == '.' && digits >= 1 && digits <= 6 && num(20, digits, us);
      // Scales the fraction to microseconds: .25 reads as 25 with two digits, and four more steps
      // make it 250000.
      for (std::size_t i = digits; ok && i < 6; ++i) us *= 10;
    }
  }
  if (!ok) return core::fail(fmt::format("sql: invalid date-time text {}", quote(s)));
  return fromFields(static_cast<int>(y), mo, d, h, mi, sec, us);
}

Result<DateTime> fromMysqlTime(const MYSQL_TIME& t) {
  if (t.neg) return core::fail("sql: negative date-time value");
  return fromFields(static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second, t.second_part);
}


}  // namespace platform::sql::detail
