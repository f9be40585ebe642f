#include "internal/kel/handlers/quotes/quote_row.hpp"

#include <chrono>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"
#include "platform/core/unicode.hpp"

namespace handlers {

using platform::core::Map;
using platform::core::Value;

namespace {

// Writes n as exactly `width` decimal digits ending just before `end`.
void putDigits(char* end, int n, int width) {
  for (int i = 0; i < width; ++i, n /= 10) *--end = static_cast<char>('0' + n % 10);
}

// The zero value, and 1970 for the queries' no-reminder placeholder.
bool isNoDate(const DateTime& t) { return t.isZero() || t.civil().year == 1970; }

}  // namespace

std::string displayRowDate(const DateTime& t) {
  if (isNoDate(t)) return "";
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

ExpiryInfo calcExpiryInfo(const DateTime& validUntil, const DateTime& now) {
  // Calendar dates, not instants: midnights in two different zones are not a
  // whole number of days apart, which would call yesterday's quote "expired
  // today" east of UTC and tomorrow's "expires today" west of it.
  std::int64_t until = (validUntil.calendarDay() - now.calendarDay()).count();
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

const std::shared_ptr<const platform::core::RecordShape>& displayRowShape() {
  static const auto shape = std::make_shared<const platform::core::RecordShape>(std::vector<std::string>{
      "ID", "Username", "EnquiryID", "EnquiryRef", "CustomerName", "CustomerEmail", "DateIssued", "ValidUntil",
      "ValidUntilRelative", "DaysUntilExpiry", "DaysSinceExpiry", "LatestReminderSent", "LatestReminderType"});
  return shape;
}

void appendDisplayRowValues(const QuoteRow& q, const DateTime& now, std::vector<Value>& out) {
  ExpiryInfo expiry = calcExpiryInfo(q.GetValidUntil(), now);
  // In displayRowShape's order. One block of values per row, not a tree
  // node and a key per field: the page formats every row of two lists.
  out.emplace_back(q.GetID());
  out.emplace_back(titleCase(q.GetUsername()));
  out.emplace_back(q.GetEnquiryID());
  out.emplace_back(q.GetEnquiryRef());
  out.emplace_back(platform::core::trimSpace(q.GetCustomerName()));
  out.emplace_back(q.GetCustomerEmail());
  out.emplace_back(displayRowDate(q.GetDateIssued()));
  out.emplace_back(displayRowDate(q.GetValidUntil()));
  out.emplace_back(std::move(expiry.relative));
  out.emplace_back(expiry.daysUntil);
  out.emplace_back(expiry.daysSince);
  out.emplace_back(displayRowDate(q.GetReminderSent()));
  out.emplace_back(reminderTypeString(q.GetReminderType()));
}

Value formatQuoteRow(const QuoteRow& q, const DateTime& now) {
  std::vector<Value> values;
  values.reserve(displayRowShape()->size());
  appendDisplayRowValues(q, now, values);
  return Value(std::make_shared<const platform::core::Record>(displayRowShape(), std::move(values)));
}

Value formatQuoteRow(const QuoteRow& q) { return formatQuoteRow(q, DateTime::now()); }

std::string serviceClockTime(const DateTime& t) {
  if (isNoDate(t)) return "";
  DateTime local = t.in(platform::core::Zone::local());
  auto c = local.civil();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} {}", c.year, c.month, c.day, c.hour, c.minute,
                     local.zoneAbbreviation());
}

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
