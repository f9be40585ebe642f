#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace date {
class time_zone;
}

namespace platform::core {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

// The zone a date-time is shown in: UTC, a fixed offset, an IANA zone from
// the host's time-zone database, or the process's local zone as libc sees it.
class Zone {
 public:
  Zone() = default;  // UTC
  static Zone utc() { return Zone(); }
  static Zone fixed(std::chrono::seconds offsetEastOfUtc);
  static Result<Zone> named(std::string_view ianaName);
  // The process's local zone, exactly as libc's localtime reads it: $TZ as
  // an IANA name, a POSIX rule ("AEST-10AEDT,M10.1.0,M4.1.0/3") or empty
  // (UTC), else the host's zone. A change of $TZ is seen on the next use.
  static Zone local();

  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const;
  // The zone's abbreviation at an instant ("AEDT", "UTC", "+11").
  std::string abbreviationAt(std::chrono::sys_seconds instant) const;
  // The instant at which the zone's wall clock shows `local`; in a gap or an
  // overlap the earlier offset applies.
  std::chrono::sys_seconds toInstant(std::chrono::local_seconds local) const;
  bool isUtc() const { return tz_ == nullptr && !libc_ && offset_.count() == 0; }
  std::string name() const;

  bool operator==(const Zone&) const = default;

 private:
  const date::time_zone* tz_ = nullptr;
  std::chrono::seconds offset_{0};
  bool libc_ = false;
};

// Calendar fields of a date-time in its zone.
struct Civil {
  int year = 1;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t micro = 0;
};

// Whether the day exists in the proleptic Gregorian calendar.
bool isCalendarDate(int year, int month, int day);

// An instant with microsecond precision and the zone it is shown in. The zero
// value is year 1, January 1, 00:00:00 UTC.
class DateTime {
 public:
  DateTime();
  explicit DateTime(Micros instant, Zone zone = Zone::utc()) : instant_(instant), zone_(zone) {}

  // The instant at which the wall clock of `zone` shows the given fields. Out
  // of range fields normalise (month 13 is January of the next year).
  static DateTime fromCivil(const Civil& c, Zone zone = Zone::utc());
  static DateTime now(Zone zone = Zone::local());

  bool isZero() const;
  Micros instant() const { return instant_; }
  const Zone& zone() const { return zone_; }
  DateTime in(Zone zone) const { return DateTime(instant_, zone); }
  DateTime utc() const { return in(Zone::utc()); }
  Civil civil() const;
  // The calendar date the wall clock of its zone shows, as a day number.
  std::chrono::sys_days calendarDay() const;
  std::chrono::seconds offset() const;
  // The abbreviation of the zone at this instant ("AEDT").
  std::string zoneAbbreviation() const;

  // RFC 3339 with the offset ("2024-03-05T00:00:00Z", "...+10:00") and
  // fractional seconds only when there are any.
  std::string toString() const;

  // Equal instants and equal zones; compare instant() for the instant alone.
  bool operator==(const DateTime&) const = default;

 private:
  Micros instant_;
  Zone zone_;
};

}  // namespace platform::core
