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
#include "internal/kel/reminders/reminders.hpp"
#include "internal/kel/templates/template_manager.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace handlers {

using ReminderOptions = kel::reminders::ReminderOptions;
using ReminderOutcome = kel::reminders::ReminderOutcome;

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
        run(queries, emailService, std::move(options)),
        databaseToday(databaseClock != nullptr ? std::make_shared<DatabaseToday>(*databaseClock) : nullptr) {}

  // GET /go/quotes.
  void QuotesOutstandingView(platform::http::ResponseWriter& w, const platform::http::Request& r) const;

  // Display rows of the quotes expiring within daysUntilExpiry days (0 or
  // more) or expired within -daysUntilExpiry days (negative), in query order.
  Result<platform::core::List> GetOutstandingQuotes(const platform::http::Request& r,
                                                    std::int64_t daysUntilExpiry) const;
  // The same for exactly one day ahead (0 or more) or back (negative).
  Result<platform::core::List> GetOutstandingQuotesOnDay(const platform::http::Request& r, std::int64_t day) const;

  // The reminder run (kel::reminders::Reminders::run).
  void DailyQuoteExpirationCheck() const { run.run(); }

  // One reminder (kel::reminders::Reminders::send).
  platform::core::Status SendQuoteReminderEmail(const Context& ctx, std::int32_t quoteID,
                                                QuoteReminderType reminderType, const std::string& recipient,
                                                const std::string& subject, const std::string& templateName,
                                                const Value& templateData,
                                                const std::optional<std::string>& username) const {
    return run.send(ctx, quoteID, reminderType, recipient, subject, templateName, templateData, username);
  }

  const kel::reminders::Reminders& reminders() const { return run; }

 private:
  // Now, on the clock whose date chose the lists.
  Result<platform::core::DateTime> listClock(const Context& ctx) const;
  // Display rows, or with forPage the page's rows (display rows and more).
  Result<platform::core::List> outstandingQuotes(const Context& ctx, std::int64_t daysUntilExpiry,
                                                 const platform::core::DateTime& now, bool forPage) const;

  const QuoteQueries& queries;
  const kel::templates::TemplateManager& tmpl;
  const EmailSender& emailService;
  kel::reminders::Reminders run;
  std::shared_ptr<const DatabaseToday> databaseToday;
};

QuotesHandler NewQuotesHandler(const QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                               const EmailSender& emailService, ReminderOptions options = {},
                               const DatabaseClock* databaseClock = nullptr);

}  // namespace handlers
