#include "internal/kel/handlers/quotes/quote_row.hpp"

#include <cctype>
#include <chrono>

#include <fmt/format.h>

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

std::string formatDate(const DateTime& t) {
  if (t.isZero() || t.civil().year == 1970) return "";
  auto c = t.utc().civil();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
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
  return Value(Map{
      {"ID", Value(q.GetID())},
      {"Username", Value(titleCase(q.GetUsername()))},
      {"EnquiryID", Value(q.GetEnquiryID())},
      {"EnquiryRef", Value(q.GetEnquiryRef())},
      {"CustomerName", Value(platform::core::trimSpace(q.GetCustomerName()))},
      {"CustomerEmail", Value(q.GetCustomerEmail())},
      {"DateIssued", Value(formatDate(q.GetDateIssued()))},
      {"ValidUntil", Value(formatDate(q.GetValidUntil()))},
      {"ValidUntilRelative", Value(std::move(expiry.relative))},
      {"DaysUntilExpiry", Value(expiry.daysUntil)},
      {"DaysSinceExpiry", Value(expiry.daysSince)},
      {"LatestReminderSent", Value(formatDate(q.GetReminderSent()))},
      {"LatestReminderType", Value(reminderTypeString(q.GetReminderType()))},
  });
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
      bool separator = r.cp < 0x80 ? !(std::isalnum(static_cast<int>(r.cp)) || r.cp == '_')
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
