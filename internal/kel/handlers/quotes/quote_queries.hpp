#pragma once

#include <vector>

#include "internal/kel/db/db.hpp"
#include "internal/kel/email/email_sender.hpp"
#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/core/value.hpp"

namespace handlers {

using platform::core::Context;
using platform::core::Result;
using platform::core::Value;

// The page's lists and nothing else of the data layer, so tests can hand in
// a real database or a faulty one.
class QuoteQueries {
 public:
  virtual ~QuoteQueries() = default;
  virtual Result<std::vector<kel::db::GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const Context& ctx,
                                                                                       const Value& dateADD) const = 0;
  virtual Result<std::vector<kel::db::GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(
      const Context& ctx, const Value& dateSUB) const = 0;
  virtual Result<std::vector<kel::db::GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(
      const Context& ctx, const Value& dateADD) const = 0;
  virtual Result<std::vector<kel::db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context& ctx, const Value& dateSUB) const = 0;
};

// Passes every call on to `Next`: the query object itself, or another
// QuoteQueries that a subclass changes in the calls it is about (a fault put
// in by a test).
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

 private:
  Next next_;
};

// The query object seen as QuoteQueries.
using DBQuoteQueries = QuoteQueriesOver<kel::db::Queries>;

// What the reminders need of mail delivery; the mailer provides it.
using EmailSender = kel::email::EmailSender;

}  // namespace handlers
