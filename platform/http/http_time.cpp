/*
 * Converts between seconds since the epoch and the date texts HTTP uses. Parsing tries three
 * layouts in turn, each with its own Cursor that steps through the text and stops at the first
 * mismatch; whichever layout fits to the end is range-checked and turned into a time. Formatting
 * keeps the last result per thread.
 */
#include "platform/http/http_time.hpp"

#include <array>
#include <cstdio>

namespace platform::http {

namespace {
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Cursor {
  std::string_view s;
  size_t i = 0;

  // i moves only after a match, so it stays within s and substr() cannot throw.
  bool lit(std::string_view t) {
    if (s.substr(i, t.size()) != t) return false;
    i += t.size();
    return true;
  }
  // Wants exactly this many digits and takes no sign, so the results are not negative and valid()
  // can leave out most lower bounds.
  bool num(int digits, int& out) {
    if (i + static_cast<size_t>(digits) > s.size()) return false;
    out = 0;
    for (int k = 0; k < digits; ++k) {
      char c = s[i + static_cast<size_t>(k)];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += static_cast<size_t>(digits);
    return true;
  }
  template <size_t N>
  bool name(const std::array<const char*, N>& names, int& out) {
    for (size_t k = 0; k < N; ++k)
      if (lit(names[k])) {
        out = static_cast<int>(k);
        return true;
      }
    return false;
  }
  bool clock(std::tm& tm) {
    return num(2, tm.tm_hour) && lit(":") && num(2, tm.tm_min) && lit(":") && num(2, tm.tm_sec);
  }
  bool end() const { return i == s.size(); }
};

// Second 60 is let through for leap seconds; timegm() carries it into the next minute.
bool valid(const std::tm& tm) {
  return tm.tm_mday >= 1 && tm.tm_mday <= 31 && tm.tm_hour <= 23 && tm.tm_min <= 59 && tm.tm_sec <= 60;
}

}  // namespace

std::string formatHttpTime(std::time_t t) {
  // Files and clocks repeat the same second many times over.
  thread_local std::time_t lastTime = -1;
  // One copy per thread, so the cache needs no lock.
  thread_local std::string lastText;
  if (t == lastTime) return lastText;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[static_cast<size_t>(tm.tm_wday)],
                tm.tm_mday, kMonths[static_cast<size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  lastTime = t;
  lastText = buf;
  return lastText;
}

std::optional<std::time_t> parseHttpTime(std::string_view text) {
  // The weekday only has to be a known name; it is not compared with the date.
  int wday = 0, year = 0;
  auto finish = [&](std::tm tm) -> std::optional<std::time_t> {
    if (!valid(tm)) return std::nullopt;
    // timegm() reads the fields as UTC, where mktime() would apply the local time zone.
    return timegm(&tm);
  };
  {  // Mon, 02 Jan 2006 15:04:05 GMT
    // Each attempt starts with a fresh cursor and tm, as a failed one leaves both half used.
    // "Monday, ..." gets past "Mon" here, fails at ", " and is read by the next block.
    Cursor c{text};
    std::tm tm{};
    if (c.name(kDays, wday) && c.lit(", ") && c.num(2, tm.tm_mday) && c.lit(" ") && c.name(kMonths, tm.tm_mon) &&
        c.lit(" ") && c.num(4, year) && c.lit(" ") && c.clock(tm) && c.lit(" GMT") && c.end()) {
      tm.tm_year = year - 1900;
      return finish(tm);
    }
  }
  {  // Monday, 02-Jan-06 15:04:05 GMT
    Cursor c{text};
    std::tm tm{};
    if (c.name(kLongDays, wday) && c.lit(", ") && c.num(2, tm.tm_mday) && c.lit("-") && c.name(kMonths, tm.tm_mon) &&
        c.lit("-") && c.num(2, year) && c.lit(" ") && c.clock(tm) && c.lit(" GMT") && c.end()) {
      // Two digits span 1969 to 2068: 06 becomes 106, which is 2006, while 94 stays 94, which is
      // 1994.
      tm.tm_year = year < 69 ? year + 100 : year;
      return finish(tm);
    }
  }
  {  // Mon Jan  2 15:04:05 2006
    Cursor c{text};
    std::tm tm{};
    if (c.name(kDays, wday) && c.lit(" ") && c.name(kMonths, tm.tm_mon) && c.lit(" ")) {
      // A second space stands for the missing tens digit: "Jan  2" reads one digit, "Jan 12" two.
      if (c.lit(" ")) {
        if (!c.num(1, tm.tm_mday)) return std::nullopt;
      } else if (!c.num(2, tm.tm_mday)) {
        return std::nullopt;
      }
      if (c.lit(" ") && c.clock(tm) && c.lit(" ") && c.num(4, year) && c.end()) {
        tm.tm_year = year - 1900;
        return finish(tm);
      }
    }
  }
  return std::nullopt;
}

}  // namespace platform::http
