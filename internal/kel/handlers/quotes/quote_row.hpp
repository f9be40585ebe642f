#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/kel/db/quotes_sql.hpp"
#include "internal/kel/reminders/reminder_type.hpp"
#include "platform/core/datetime.hpp"
#include "platform/core/value.hpp"

// Quote rows as people read them: one read interface over the four quote
// lists, and the display row the page shows (the reminder run reads its own
// rows and builds its mail data from them).
namespace handlers {

using platform::core::DateTime;

// The kind of a reminder: the reminder run's own.
using kel::reminders::QuoteReminderType;
using kel::reminders::FirstReminder;
using kel::reminders::SecondReminder;
using kel::reminders::ThirdReminder;

class QuoteRow {
 public:
  virtual ~QuoteRow() = default;
  virtual std::int32_t GetID() const = 0;
  virtual std::string GetUsername() const = 0;
  virtual std::int32_t GetEnquiryID() const = 0;
  virtual std::string GetEnquiryRef() const = 0;
  virtual DateTime GetDateIssued() const = 0;
  virtual DateTime GetValidUntil() const = 0;
  virtual std::int32_t GetReminderType() const = 0;
  virtual DateTime GetReminderSent() const = 0;
  virtual std::string GetCustomerName() const = 0;
  virtual std::string GetCustomerEmail() const = 0;
};

// Holds a copy of one row of a quote list and reads its fields.
template <class Row>
class QuoteRowWrapper final : public QuoteRow {
 public:
  explicit QuoteRowWrapper(Row row) : row_(std::move(row)) {}
  std::int32_t GetID() const override { return row_.DocumentID; }
  std::string GetUsername() const override { return row_.Username; }
  std::int32_t GetEnquiryID() const override { return row_.EnquiryID; }
  std::string GetEnquiryRef() const override { return row_.EnquiryRef; }
  DateTime GetDateIssued() const override { return row_.DateIssued; }
  DateTime GetValidUntil() const override { return row_.ValidUntil; }
  std::int32_t GetReminderType() const override { return row_.LatestReminderType; }
  DateTime GetReminderSent() const override { return row_.LatestReminderSentTime; }
  std::string GetCustomerName() const override { return row_.CustomerName; }
  std::string GetCustomerEmail() const override { return row_.CustomerEmail; }

 private:
  Row row_;
};

using ExpiringSoonQuoteRowWrapper = QuoteRowWrapper<kel::db::GetExpiringSoonQuotesRow>;
using RecentlyExpiredQuoteRowWrapper = QuoteRowWrapper<kel::db::GetRecentlyExpiredQuotesRow>;
using ExpiringSoonQuoteOnDayRowWrapper = QuoteRowWrapper<kel::db::GetExpiringSoonQuotesOnDayRow>;
using RecentlyExpiredQuoteOnDayRowWrapper = QuoteRowWrapper<kel::db::GetRecentlyExpiredQuotesOnDayRow>;

// A display row's date: RFC 3339 in UTC without fractions; empty for the
// zero value and for any date in 1970, the year of the queries' no-reminder
// placeholder. (The page templates' own formatDate is another function.)
std::string displayRowDate(const DateTime& t);

struct ExpiryInfo {
  std::string relative;  // "expires today", "expired 3 days ago", ...
  std::int64_t daysUntil = 0;
  std::int64_t daysSince = 0;  // always -daysUntil
};

// Whole calendar days from the date of `now` (in its zone) to the date of
// `validUntil` (in its own zone). The one-argument form reads the clock in the
// process's zone.
ExpiryInfo calcExpiryInfo(const DateTime& validUntil, const DateTime& now);
ExpiryInfo calcExpiryInfo(const DateTime& validUntil);

// The display row: the keys the page reads, as one record of
// displayRowShape (read by key like a map).
platform::core::Value formatQuoteRow(const QuoteRow& q, const DateTime& now);
platform::core::Value formatQuoteRow(const QuoteRow& q);

// The display row's keys, in the order its values are kept.
const std::shared_ptr<const platform::core::RecordShape>& displayRowShape();
// Appends the display row's values in displayRowShape's order, for
// a caller whose rows carry more.
void appendDisplayRowValues(const QuoteRow& q, const DateTime& now, std::vector<platform::core::Value>& out);

// A moment as the page shows it to people (when a reminder went, when the
// run ran): the service's wall clock with the zone's abbreviation
// ("2026-03-14 08:00 AEDT"); empty where displayRowDate is.
std::string serviceClockTime(const DateTime& t);

// "No Reminder", "First Reminder", "Second Reminder", "Final Reminder", or
// empty text for any other number.
std::string reminderTypeString(std::int32_t t);

// Upper-cases the first letter of every word (a word starts after anything
// but a letter, digit or underscore; beyond ASCII, only white space
// separates), leaving the rest alone: "mary-ann o'neil" -> "Mary-Ann O'Neil".
std::string titleCase(std::string_view s);

}  // namespace handlers
