/*
 * Formats dates, text and money for the page templates and wraps those formatters as callable
 * helpers. The plain functions do the work. pageFuncs puts each behind a lambda that checks the
 * argument count, then the argument types where they matter, before it unwraps the values. A bad
 * call comes back as an error Result, while formatDate accepts a value of any type. Nothing here
 * keeps state between calls.
 */
#include "internal/kel/templates/funcs.hpp"

#include <fmt/format.h>

#include "platform/core/ascii.hpp"
#include "platform/core/datetime.hpp"
#include "platform/htmltemplate/funcs.hpp"

namespace kel::templates {

using platform::core::readDigits;
using platform::core::Result;
using platform::core::Value;

namespace {

// "YYYY-MM-DD H:MM:SS" or "YYYY-MM-DD HH:MM:SS", optionally with a fraction
// after the seconds, and nothing else; the date must exist.
bool isDateTimeText(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size test comes before s[4], s[7] and s[10] are read, so a bare date such as "2024-03-05"
  // is refused without reading past its end.
  if (!readDigits(s, 0, 4, year) || s.size() < 11 || s[4] != '-' || !readDigits(s, 5, 2, month) || s[7] != '-' ||
      !readDigits(s, 8, 2, day) || s[10] != ' ') {
    return false;
  }
  // Two digits count as the hour only when a colon follows. For "2024-03-05 9:07:00" the one-digit
  // branch matches and p moves from 11 to 12, onto the colon.
  std::size_t p = 11;
  if (readDigits(s, p, 2, hour) && s.size() > p + 2 && s[p + 2] == ':') {
    p += 2;
  } else if (readDigits(s, p, 1, hour)) {
    p += 1;
  } else {
    return false;
  }
  if (p >= s.size() || s[p] != ':' || !readDigits(s, p + 1, 2, minute) || p + 3 >= s.size() || s[p + 3] != ':' ||
      !readDigits(s, p + 4, 2, second)) {
    return false;
  }
  // From the colon at p, ":MM:SS" takes six characters, so p now stands just past the seconds.
  // Whatever is left must be a point or comma with at least one digit after it.
  p += 6;
  if (p < s.size()) {
    if ((s[p] != '.' && s[p] != ',') || p + 1 == s.size()) return false;
    for (std::size_t i = p + 1; i < s.size(); ++i) {
      if (!platform::core::isAsciiDigit(s[i])) return false;
    }
  }
  return platform::core::isCalendarDate(year, month, day) && hour <= 23 && minute <= 59 && second <= 59;
}

Result<Value> argCount(std::string_view fn, std::size_t want, std::size_t got) {
  return platform::core::fail(fmt::format("wrong number of args for {}: want {} got {}", fn, want, got));
}

}  // namespace

std::string formatDate(const Value& t) {
  if (const auto* dt = t.asDateTime()) {
    auto c = dt->civil();
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
  }
  // Text in any other form passes through unchanged, so a date already formatted for display is
  // kept.
  if (const auto* s = t.asText()) return isDateTimeText(*s) ? s->substr(0, 10) : *s;
  // An absent value (a NULL date) shows as nothing rather than "<nil>".
  if (t.isNull()) return "";
  return platform::htmltemplate::printValue(t);
}

Result<std::string> truncate(const std::string& s, std::int64_t n) {
  if (n < 0) return platform::core::fail(fmt::format("slice bounds out of range [:{}]", n));
  // n is known to be non-negative here, so the unsigned cast is exact. With "abcdef", n = 6
  // returns the text whole and n = 3 gives "abc...", so the dots come on top of n.
  if (static_cast<std::uint64_t>(n) >= s.size()) return s;
  return s.substr(0, static_cast<std::size_t>(n)) + "...";
}

std::string formatCurrency(double amount) { return fmt::format("${:.2f}", amount); }

int currentYear() { return platform::core::DateTime::now(platform::core::Zone::local()).civil().year; }

platform::htmltemplate::FuncMap pageFuncs() {
  platform::htmltemplate::FuncMap m;
  m["formatDate"] = [](std::span<const Value> a) -> Result<Value> {
    if (a.size() != 1) return argCount("formatDate", 1, a.size());
    return Value(formatDate(a[0]));
  };
  m["truncate"] = [](std::span<const Value> a) -> Result<Value> {
    if (a.size() != 2) return argCount("truncate", 2, a.size());
    // Both types are checked before the pointers are dereferenced below; the two lookups give null
    // for a value of another type.
    if (!a[0].asText() || !a[1].asInt()) {
      return platform::core::fail(fmt::format("expected a string and an integer, got {} and {}", a[0].typeName(),
                                              a[1].typeName()));
    }
    auto r = truncate(*a[0].asText(), *a[1].asInt());
    if (!r) return platform::core::fail(r.error());
    return Value(std::move(*r));
  };
  m["currency"] = [](std::span<const Value> a) -> Result<Value> {
    if (a.size() != 1) return argCount("currency", 1, a.size());
    if (const auto* d = a[0].asDouble()) return Value(formatCurrency(*d));
    // Whole amounts arrive as integers from literals and integer columns.
    if (const auto* i = a[0].asInt()) return Value(formatCurrency(static_cast<double>(*i)));
    return platform::core::fail(fmt::format("expected a number, got {}", a[0].typeName()));
  };
  m["currentYear"] = [](std::span<const Value> a) -> Result<Value> {
    if (!a.empty()) return argCount("currentYear", 0, a.size());
    return Value(currentYear());
  };
  return m;
}

}  // namespace kel::templates
