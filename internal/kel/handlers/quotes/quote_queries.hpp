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

// The six statements the quote pages and reminders need, and nothing else of
// the data layer, so tests can hand in a real database or a faulty one.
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
  virtual Result<std::vector<kel::db::QuoteReminder>> GetQuoteRemindersByType(
      const Context& ctx, const kel::db::GetQuoteRemindersByTypeParams& arg) const = 0;
  virtual Result<kel::db::ExecResult> InsertQuoteReminder(const Context& ctx,
                                                          const kel::db::InsertQuoteReminderParams& arg) const = 0;
};

// The query object seen as QuoteQueries.
class DBQuoteQueries final : public QuoteQueries {
 public:
  explicit DBQuoteQueries(kel::db::Queries q) : q_(q) {}
  Result<std::vector<kel::db::GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const Context& ctx,
                                                                               const Value& dateADD) const override {
    return q_.GetExpiringSoonQuotes(ctx, dateADD);
  }
  Result<std::vector<kel::db::GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(
      const Context& ctx, const Value& dateSUB) const override {
    return q_.GetRecentlyExpiredQuotes(ctx, dateSUB);
  }
  Result<std::vector<kel::db::GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(
      const Context& ctx, const Value& dateADD) const override {
    return q_.GetExpiringSoonQuotesOnDay(ctx, dateADD);
  }
  Result<std::vector<kel::db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context& ctx, const Value& dateSUB) const override {
    return q_.GetRecentlyExpiredQuotesOnDay(ctx, dateSUB);
  }
  Result<std::vector<kel::db::QuoteReminder>> GetQuoteRemindersByType(
      const Context& ctx, const kel::db::GetQuoteRemindersByTypeParams& arg) const override {
    return q_.GetQuoteRemindersByType(ctx, arg);
  }
  Result<kel::db::ExecResult> InsertQuoteReminder(const Context& ctx,
                                                  const kel::db::InsertQuoteReminderParams& arg) const override {
    return q_.InsertQuoteReminder(ctx, arg);
  }

 private:
  kel::db::Queries q_;
};

// Passes every call on to another QuoteQueries; a subclass changes the calls
// it is about (a read-only preview, a fault put in by a test).
class ForwardingQuoteQueries : public QuoteQueries {
 public:
  explicit ForwardingQuoteQueries(const QuoteQueries& next) : next_(next) {}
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

 private:
  const QuoteQueries& next_;
};

// What the reminders need of mail delivery; the mail service provides it.
using EmailSender = kel::email::EmailSender;

}  // namespace handlers
