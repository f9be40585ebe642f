#include "internal/kel/handlers/quotes/quote_row.hpp"

#include <chrono>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"
#include "platform/core/unicode.hpp"

namespace handlers {

using platform::core::Map;
using platform::core::Value;

std::string QuoteReminderType::String() const {
  switch (value) {
    case 1: return "FirstReminder";
    case 2: return "SecondReminder";
    case 3: return "ThirdReminder";
    default: return "UnknownReminder";
  }
}

namespace {

// Writes n as exactly `width` decimal digits ending just before `end`.
void putDigits(char* end, int n, int width) {
  for (int i = 0; i < width; ++i, n /= 10) *--end = static_cast<char>('0' + n % 10);
}

}  // namespace

std::string formatDate(const DateTime& t) {
  if (t.isZero() || t.civil().year == 1970) return "";
  auto c = t.utc().civil();
  // Three dates on every row of a list page: digits by hand, not a format
  // string parsed per call. Years outside four digits keep the general form.
  if (c.year < 0 || c.year > 9999) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
  }
  std::string s = "0000-00-00T00:00:00Z";
  putDigits(s.data() + 4, c.year, 4);
  putDigits(s.data() + 7, c.month, 2);
  putDigits(s.data() + 10, c.day, 2);
  putDigits(s.data() + 13, c.hour, 2);
  putDigits(s.data() + 16, c.minute, 2);
  putDigits(s.data() + 19, c.second, 2);
  return s;
}

namespace {

// The calendar date a date-time shows in its own zone, as a day number.
std::chrono::sys_days calendarDay(const DateTime& t) {
  auto c = t.civil();
  return std::chrono::sys_days{std::chrono::year{c.year} / std::chrono::month{c.month} / std::chrono::day{c.day}};
}

}  // namespace

ExpiryInfo calcExpiryInfo(const DateTime& validUntil, const DateTime& now) {
  // Calendar dates, not instants: midnights in two different zones are not a
  // whole number of days apart, which would call yesterday's quote "expired
  // today" east of UTC and tomorrow's "expires today" west of it.
  std::int64_t until = (calendarDay(validUntil) - calendarDay(now)).count();
  ExpiryInfo info{"", until, -until};
  if (until >= 0) {
    info.relative = until == 0 ? "expires today" : until == 1 ? "expires tomorrow" : fmt::format("expires in {} days", until);
  } else {
    std::int64_t since = -until;
    info.relative = since == 1 ? "expired yesterday" : fmt::format("expired {} days ago", since);
  }
  return info;
}

ExpiryInfo calcExpiryInfo(const DateTime& validUntil) { return calcExpiryInfo(validUntil, DateTime::now()); }

Value formatQuoteRow(const QuoteRow& q, const DateTime& now) {
  ExpiryInfo expiry = calcExpiryInfo(q.GetValidUntil(), now);
  // Built in key order at the map's end, each value moved in: an initializer
  // list would copy every text once more and search the tree for each key.
  Map m;
  auto add = [&m](const char* key, Value v) { m.emplace_hint(m.end(), key, std::move(v)); };
  add("CustomerEmail", q.GetCustomerEmail());
  add("CustomerName", platform::core::trimSpace(q.GetCustomerName()));
  add("DateIssued", formatDate(q.GetDateIssued()));
  add("DaysSinceExpiry", expiry.daysSince);
  add("DaysUntilExpiry", expiry.daysUntil);
  add("EnquiryID", q.GetEnquiryID());
  add("EnquiryRef", q.GetEnquiryRef());
  add("ID", q.GetID());
  add("LatestReminderSent", formatDate(q.GetReminderSent()));
  add("LatestReminderType", reminderTypeString(q.GetReminderType()));
  add("Username", titleCase(q.GetUsername()));
  add("ValidUntil", formatDate(q.GetValidUntil()));
  add("ValidUntilRelative", std::move(expiry.relative));
  return Value(std::move(m));
}

Value formatQuoteRow(const QuoteRow& q) { return formatQuoteRow(q, DateTime::now()); }

std::string reminderTypeString(std::int32_t t) {
  switch (t) {
    case 0: return "No Reminder";
    case 1: return "First Reminder";
    case 2: return "Second Reminder";
    case 3: return "Final Reminder";
    default: return "";
  }
}

std::string titleCase(std::string_view s) {
  using platform::core::decodeRune;
  std::string out;
  out.reserve(s.size());
  bool wordStart = true;
  while (!s.empty()) {
    auto r = decodeRune(s);
    if (!r.valid) {
      // Bytes that are not UTF-8 are kept as they are and join the word.
      out += s[0];
      wordStart = false;
    } else {
      bool separator = r.cp < 0x80 ? !(platform::core::isAsciiAlnum(static_cast<char>(r.cp)) || r.cp == '_')
                                   : platform::core::isSpace(r.cp);
      if (wordStart && !separator) {
        platform::core::appendRune(out, platform::core::toTitle(r.cp));
      } else {
        out.append(s.substr(0, r.len));
      }
      wordStart = separator;
    }
    s.remove_prefix(r.len);
  }
  return out;
}

}  // namespace handlers
