/*
 * Wraps another QuoteQueries behind the same interface: each override passes its arguments on
 * unchanged and sends the answer through count, which looks only at whether it failed. The caller
 * gets the rows or the error just as the wrapped object gave them.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "cmd/server/metrics.hpp"
#include "internal/kel/handlers/quotes/quote_queries.hpp"

// The page's statements, each failure counted as a database error in the
// process's metrics.
class CountedQuoteQueries final : public handlers::QuoteQueries {
 public:
  // Both arguments are kept as references and not owned, so they must outlive this object.
  CountedQuoteQueries(const handlers::QuoteQueries& next, Metrics& metrics) : next_(next), metrics_(metrics) {}

  handlers::Result<std::vector<kel::db::GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const handlers::Context& ctx,
                                                                               const handlers::Value& dateADD) const override {
    return count(next_.GetExpiringSoonQuotes(ctx, dateADD));
  }
  handlers::Result<std::vector<kel::db::GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(
      const handlers::Context& ctx, const handlers::Value& dateSUB) const override {
    return count(next_.GetRecentlyExpiredQuotes(ctx, dateSUB));
  }
  handlers::Result<std::vector<kel::db::GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(
      const handlers::Context& ctx, const handlers::Value& dateADD) const override {
    return count(next_.GetExpiringSoonQuotesOnDay(ctx, dateADD));
  }
  handlers::Result<std::vector<kel::db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const handlers::Context& ctx, const handlers::Value& dateSUB) const override {
    return count(next_.GetRecentlyExpiredQuotesOnDay(ctx, dateSUB));
  }

 private:
  // Can be const because metrics_ is a reference: the counter it changes lies outside this object.
  // A success with no rows is not counted.
  template <class R>
  R count(R result) const {
    if (!result) metrics_.databaseError();
    return result;
  }
  const handlers::QuoteQueries& next_;
  Metrics& metrics_;
};
