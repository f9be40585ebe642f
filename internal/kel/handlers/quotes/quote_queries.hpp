#pragma once

#include <vector>

#include "internal/kel/db/db.hpp"
#include "internal/kel/email/email_sender.hpp"
#include "internal/kel/reminders/reminder_queries.hpp"
#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/core/value.hpp"

namespace handlers {

using platform::core::Context;
using platform::core::Result;
using platform::core::Value;

// The statements the quote page and the reminder run need, and nothing else
// of the data layer, so tests can hand in a real database or a faulty one.
class QuoteQueries : public kel::reminders::ReminderQueries {
 public:
  virtual Result<std::vector<kel::db::GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const Context& ctx,
                                                                                       const Value& dateADD) const = 0;
  virtual Result<std::vector<kel::db::GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(
      const Context& ctx, const Value& dateSUB) const = 0;
};

// Passes every call on to `Next`: the query object itself, or another
// QuoteQueries that a subclass changes in the calls it is about (a read-only
// preview, a fault put in by a test).
template <class Next>
class QuoteQueriesOver : public QuoteQueries {
 public:
  explicit QuoteQueriesOver(Next next) : next_(next) {}
  Result<std::vector<kel::db::GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const Context& ctx,
                                                                               const Value& dateADD) const override {
    return next_.GetExpiringSoonQuotes(ctx, dateADD);
  }
  Result<std::vector<kel::db::GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(
      const Context& ctx, const Value& dateSUB) const override {
    return next_.GetRecentlyExpiredQuotes(ctx, dateSUB);
  }
  Result<std::vector<kel::db::GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(
      const Context& ctx, const Value& dateADD) const override {
    return next_.GetExpiringSoonQuotesOnDay(ctx, dateADD);
  }
  Result<std::vector<kel::db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context& ctx, const Value& dateSUB) const override {
    return next_.GetRecentlyExpiredQuotesOnDay(ctx, dateSUB);
  }
  Result<std::vector<kel::db::QuoteReminder>> GetQuoteRemindersByType(
      const Context& ctx, const kel::db::GetQuoteRemindersByTypeParams& arg) const override {
    return next_.GetQuoteRemindersByType(ctx, arg);
  }
  Result<kel::db::ExecResult> InsertQuoteReminder(const Context& ctx,
                                                  const kel::db::InsertQuoteReminderParams& arg) const override {
    return next_.InsertQuoteReminder(ctx, arg);
  }
  platform::core::Status DeleteQuoteReminder(const Context& ctx, std::int32_t id) const override {
    return next_.DeleteQuoteReminder(ctx, id);
  }

 private:
  Next next_;
};

// The query object seen as QuoteQueries.
using DBQuoteQueries = QuoteQueriesOver<kel::db::Queries>;
using ForwardingQuoteQueries = QuoteQueriesOver<const QuoteQueries&>;

// What the reminders need of mail delivery; the mail service provides it.
using EmailSender = kel::email::EmailSender;

}  // namespace handlers
