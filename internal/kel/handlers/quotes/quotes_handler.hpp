#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/kel/handlers/quotes/database_clock.hpp"
#include "internal/kel/handlers/quotes/quote_queries.hpp"
#include "internal/kel/handlers/quotes/quote_row.hpp"
#include "internal/kel/handlers/quotes/reminder_lock.hpp"
#include "internal/kel/templates/template_manager.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace handlers {

// One reminder the run dealt with, for callers that want more than the line.
struct ReminderOutcome {
  std::int32_t quoteID = 0;
  QuoteReminderType kind;
  std::string recipient;
  std::string subject;
  std::string templateName;
  platform::core::Status result;  // no error: sent and recorded
};

// How the reminder run meets the rest of the process. The defaults suit a
// single process writing to standard output.
struct ReminderOptions {
  // Cross-run exclusion; null means the process's own lock table.
  const ReminderLocks* locks = nullptr;
  // Takes each outcome line whole (without its newline); null means standard
  // output, one write and no buffering per line.
  std::function<void(std::string_view line)> out;
  // Sees each outcome as well.
  std::function<void(const ReminderOutcome&)> observe;
  // Bound on each database call of the run; the parts set none, but a stuck
  // call would hold the quote's lock and a connection for good.
  std::chrono::milliseconds dbCallLimit = std::chrono::minutes(5);
  // Once requested, a run starts no further reminder and ends.
  std::stop_token stop;
};

// The quote subsystem's one object: the outstanding-quotes page and the
// reminder run. Never changed after it is made, so every request and job
// thread shares it without a lock.
class QuotesHandler {
 public:
  // Without a database clock the rows count from the service's own date,
  // which is only right where the service and the database share a zone.
  QuotesHandler(const QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                const EmailSender& emailService, ReminderOptions options = {},
                const DatabaseClock* databaseClock = nullptr)
      : queries(queries),
        tmpl(tmpl),
        emailService(emailService),
        options(std::move(options)),
        databaseToday(databaseClock != nullptr ? std::make_shared<DatabaseToday>(*databaseClock) : nullptr) {}

  // GET /go/quotes.
  void QuotesOutstandingView(platform::http::ResponseWriter& w, const platform::http::Request& r) const;

  // Display rows of the quotes expiring within daysUntilExpiry days (0 or
  // more) or expired within -daysUntilExpiry days (negative), in query order.
  Result<platform::core::List> GetOutstandingQuotes(const platform::http::Request& r,
                                                    std::int64_t daysUntilExpiry) const;
  // The same for exactly one day ahead (0 or more) or back (negative).
  Result<platform::core::List> GetOutstandingQuotesOnDay(const platform::http::Request& r, std::int64_t day) const;

  // The reminder run: for each rule, the quotes due that day get the rule's
  // mail unless they had it; every outcome is one line on standard output.
  void DailyQuoteExpirationCheck() const;

  // Sends one reminder unless this kind went to this quote before, then
  // records it. No error means sent and recorded. An absent (null)
  // templateData is refused; an empty map is fine.
  platform::core::Status SendQuoteReminderEmail(const Context& ctx, std::int32_t quoteID,
                                                QuoteReminderType reminderType, const std::string& recipient,
                                                const std::string& subject, const std::string& templateName,
                                                const Value& templateData,
                                                const std::optional<std::string>& username) const;

 private:
  void print(std::string_view line) const;
  Context bounded(const Context& ctx) const;
  // Now, on the clock whose date chose the lists.
  Result<platform::core::DateTime> listClock(const Context& ctx) const;
  // Display rows, or with forPage the page's rows (display rows and more).
  Result<platform::core::List> outstandingQuotes(const Context& ctx, std::int64_t daysUntilExpiry,
                                                 const platform::core::DateTime& now, bool forPage) const;

  const QuoteQueries& queries;
  const kel::templates::TemplateManager& tmpl;
  const EmailSender& emailService;
  ReminderOptions options;
  std::shared_ptr<const DatabaseToday> databaseToday;
};

QuotesHandler NewQuotesHandler(const QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                               const EmailSender& emailService, ReminderOptions options = {},
                               const DatabaseClock* databaseClock = nullptr);

// Waits until no reminder of this process is between the start of its send
// and the end of its record, or the limit passes; true when none is. For a
// stop that cannot wait for whole runs.
bool awaitRemindersInFlight(std::chrono::milliseconds limit);

// "2026-03-14T00:00:00Z" -> "14/03/2026"; empty stays empty and text that is
// no RFC 3339 date-time is kept as it is.
std::string shortDate(const std::string& rfc3339);

}  // namespace handlers
