#include "platform/core/datetime.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

namespace platform::core {

using namespace std::chrono;

namespace {
constexpr Micros kZero = Micros{sys_days{year{1} / January / 1}.time_since_epoch()};
}

Zone Zone::fixed(seconds offsetEastOfUtc) {
  Zone z;
  z.offset_ = offsetEastOfUtc;
  return z;
}

Result<Zone> Zone::named(std::string_view ianaName) {
  if (ianaName == "UTC" || ianaName.empty()) return Zone::utc();
  try {
    Zone z;
    z.tz_ = date::locate_zone(ianaName);
    return z;
  } catch (const std::exception&) {
    return fail(fmt::format("unknown time zone {}", ianaName));
  }
}

Zone Zone::local() {
  // libc, not the zone database: a $TZ that is a POSIX rule or empty names
  // no database zone, and the log lines and the page must tell one time.
  Zone z;
  z.libc_ = true;
  return z;
}

namespace {

// The local time fields of an instant as libc's localtime gives them.
std::tm localFields(sys_seconds instant) {
  // localtime_r, unlike localtime, reads $TZ only once; this keeps the two
  // agreeing after the variable changes.
  ::tzset();
  std::time_t t = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) tm.tm_gmtoff = 0;
  return tm;
}

}  // namespace

seconds Zone::offsetAt(sys_seconds instant) const {
  if (libc_) return seconds{localFields(instant).tm_gmtoff};
  if (tz_ == nullptr) return offset_;
  return tz_->get_info(date::sys_seconds{instant.time_since_epoch()}).offset;
}

std::string Zone::abbreviationAt(sys_seconds instant) const {
  if (libc_) {
    std::tm tm = localFields(instant);
    return tm.tm_zone != nullptr ? std::string(tm.tm_zone) : name();
  }
  if (tz_ != nullptr) return tz_->get_info(date::sys_seconds{instant.time_since_epoch()}).abbrev;
  return name();
}

sys_seconds Zone::toInstant(local_seconds local) const {
  if (libc_) {
    // The offsets a day either side bracket any one transition; in a gap or
    // an overlap the earlier offset applies, as for a database zone.
    sys_seconds guess{local.time_since_epoch()};
    seconds before = offsetAt(guess - days{1}), after = offsetAt(guess + days{1});
    sys_seconds withBefore = guess - before, withAfter = guess - after;
    if (offsetAt(withBefore) == before || offsetAt(withAfter) != after) return withBefore;
    return withAfter;
  }
  if (tz_ == nullptr) return sys_seconds{local.time_since_epoch() - offset_};
  // In a gap or an overlap the first offset applies, so the result is always
  // defined (08:00 never falls in one in the zones we schedule in).
  auto info = tz_->get_info(date::local_seconds{local.time_since_epoch()});
  return sys_seconds{local.time_since_epoch() - info.first.offset};
}

std::string Zone::name() const {
  if (libc_) {
    const char* tz = std::getenv("TZ");
    return tz != nullptr ? std::string(tz) : "localtime";
  }
  if (tz_ != nullptr) return std::string(tz_->name());
  if (offset_.count() == 0) return "UTC";
  auto s = offset_.count();
  char sign = s < 0 ? '-' : '+';
  if (s < 0) s = -s;
  return fmt::format("{}{:02}:{:02}", sign, s / 3600, (s / 60) % 60);
}

DateTime::DateTime() : instant_(kZero) {}

DateTime DateTime::fromCivil(const Civil& c, Zone zone) {
  // Normalise the month first so that year/month/day arithmetic stays valid.
  long long months = static_cast<long long>(c.year) * 12 + (static_cast<long long>(c.month) - 1);
  auto y = year{static_cast<int>(months >= 0 ? months / 12 : (months - 11) / 12)};
  auto m = month{static_cast<unsigned>(months - static_cast<long long>(static_cast<int>(y)) * 12 + 1)};
  sys_days base{y / m / 1};
  auto days = base + std::chrono::days{static_cast<long long>(c.day) - 1};
  local_seconds local{days.time_since_epoch() + hours{c.hour} + minutes{c.minute} + seconds{c.second}};
  sys_seconds inst = zone.toInstant(local);
  return DateTime(Micros{inst.time_since_epoch()} + microseconds{c.micro}, zone);
}

DateTime DateTime::now(Zone zone) {
  return DateTime(time_point_cast<microseconds>(system_clock::now()), zone);
}

bool DateTime::isZero() const { return instant_ == kZero; }

seconds DateTime::offset() const { return zone_.offsetAt(floor<seconds>(instant_)); }

std::string DateTime::zoneAbbreviation() const { return zone_.abbreviationAt(floor<seconds>(instant_)); }

std::chrono::sys_days DateTime::calendarDay() const {
  Civil c = civil();
  return std::chrono::sys_days{std::chrono::year{c.year} / std::chrono::month{c.month} / std::chrono::day{c.day}};
}

Civil DateTime::civil() const {
  auto local = instant_ + offset();
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> tod{local - day};
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<unsigned>(tod.hours().count());
  c.minute = static_cast<unsigned>(tod.minutes().count());
  c.second = static_cast<unsigned>(tod.seconds().count());
  c.micro = static_cast<std::uint32_t>(tod.subseconds().count());
  return c;
}

std::string DateTime::toString() const {
  Civil c = civil();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (c.micro != 0) {
    std::string frac = fmt::format("{:06}", c.micro);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  auto off = offset().count();
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
  }
  return out;
}

bool isCalendarDate(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  return date::year_month_day(date::year(year), date::month(static_cast<unsigned>(month)),
                              date::day(static_cast<unsigned>(day)))
      .ok();
}

}  // namespace platform::core
