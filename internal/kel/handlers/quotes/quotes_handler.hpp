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

// The outstanding-quotes page. The reminder run belongs to start-up, which
// hands it in: the page reads its last run and its rules through it, and the
// run's own names stay here as one-line forwards. Never changed after it is
// made, so every request thread shares it without a lock.
class QuotesHandler {
 public:
  // Without a database clock the rows count from the service's own date,
  // which is only right where the service and the database share a zone.
  QuotesHandler(const QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                const kel::reminders::Reminders& reminders, const DatabaseClock* databaseClock = nullptr)
      : queries(queries),
        tmpl(tmpl),
        reminders(reminders),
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
  void DailyQuoteExpirationCheck() const { reminders.run(); }

  // One reminder (kel::reminders::Reminders::send).
  platform::core::Status SendQuoteReminderEmail(const Context& ctx, std::int32_t quoteID,
                                                QuoteReminderType reminderType, const std::string& recipient,
                                                const std::string& subject, const std::string& templateName,
                                                const Value& templateData,
                                                const std::optional<std::string>& username) const {
    return reminders.send(ctx, quoteID, reminderType, recipient, subject, templateName, templateData, username);
  }

  // Bound on the page's database calls: a database that stops answering
  // must not hold a worker for good.
  static constexpr std::chrono::seconds kDatabaseLimit{30};

 private:
  // Now, on the clock whose date chose the lists.
  Result<platform::core::DateTime> listClock(const Context& ctx) const;
  // Display rows, or with forPage the page's rows (display rows and more).
  Result<platform::core::List> outstandingQuotes(const Context& ctx, std::int64_t daysUntilExpiry,
                                                 const platform::core::DateTime& now, bool forPage) const;

  const QuoteQueries& queries;
  const kel::templates::TemplateManager& tmpl;
  const kel::reminders::Reminders& reminders;
  std::shared_ptr<const DatabaseToday> databaseToday;
};

QuotesHandler NewQuotesHandler(const QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                               const kel::reminders::Reminders& reminders,
                               const DatabaseClock* databaseClock = nullptr);

}  // namespace handlers
