#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/kel/db/db.hpp"
#include "internal/kel/email/email_sender.hpp"
#include "internal/kel/reminders/reminder_rules.hpp"
#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/core/value.hpp"

namespace kel::reminders {

using platform::core::Context;
using platform::core::Result;
using platform::core::Status;
using platform::core::Value;

// A quote the run may remind, with how many days after the database's today
// it is valid until (negative: before), so that its lateness needs no clock.
using DueQuote = kel::db::GetDueQuotesBetweenRow;

// The statements of one reminder, on the one connection that its lock lives
// on: a look-up, the record and a withdrawal must see what the lock's holder
// wrote, also behind a proxy that spreads reads or on a lagging node.
class ReminderQueries {
 public:
  virtual ~ReminderQueries() = default;
  virtual Result<std::vector<kel::db::QuoteReminder>> GetQuoteRemindersByType(
      const Context& ctx, const kel::db::GetQuoteRemindersByTypeParams& arg) const = 0;
  virtual Result<std::vector<kel::db::QuoteReminder>> GetQuoteRemindersFromType(
      const Context& ctx, const kel::db::GetQuoteRemindersFromTypeParams& arg) const = 0;
  virtual Result<kel::db::ExecResult> InsertQuoteReminder(const Context& ctx,
                                                          const kel::db::InsertQuoteReminderParams& arg) const = 0;
  virtual Result<kel::db::ExecResult> DeleteQuoteReminder(const Context& ctx, std::int32_t id) const = 0;
};

// Passes every call on to `Next` (the query object, or another
// ReminderQueries that a subclass changes in the calls it is about).
template <class Next>
class ReminderQueriesOver : public ReminderQueries {
 public:
  explicit ReminderQueriesOver(Next next) : next_(next) {}
  Result<std::vector<kel::db::QuoteReminder>> GetQuoteRemindersByType(
      const Context& ctx, const kel::db::GetQuoteRemindersByTypeParams& arg) const override {
    return next_.GetQuoteRemindersByType(ctx, arg);
  }
  Result<std::vector<kel::db::QuoteReminder>> GetQuoteRemindersFromType(
      const Context& ctx, const kel::db::GetQuoteRemindersFromTypeParams& arg) const override {
    return next_.GetQuoteRemindersFromType(ctx, arg);
  }
  Result<kel::db::ExecResult> InsertQuoteReminder(const Context& ctx,
                                                  const kel::db::InsertQuoteReminderParams& arg) const override {
    return next_.InsertQuoteReminder(ctx, arg);
  }
  Result<kel::db::ExecResult> DeleteQuoteReminder(const Context& ctx, std::int32_t id) const override {
    return next_.DeleteQuoteReminder(ctx, id);
  }

 private:
  Next next_;
};

// Held until released or dropped.
struct ReminderLock {
  virtual ~ReminderLock() = default;
  // Releases it now; an error when it was no longer this holder's (it went
  // with its connection, and another run may have taken it since).
  virtual Status release(const Context& ctx) = 0;
};

// The holder where no lock is taken: the unique key alone guards, or a
// preview that sends nothing.
struct NoReminderLock final : ReminderLock {
  Status release(const Context&) override { return {}; }
};

// One connection for a run's reminders, one after the other: each
// reminder's lock, look-up, record and withdrawal go over it.
class ReminderSession {
 public:
  virtual ~ReminderSession() = default;
  virtual const ReminderQueries& queries() const = 0;
  // The quote's lock where the guard has one (a do-nothing holder where the
  // unique key alone guards), or an error when another run holds it beyond a
  // short wait or it could not be asked for.
  virtual Result<std::unique_ptr<ReminderLock>> lock(const Context& ctx, std::int32_t quoteID,
                                                     std::int64_t kind) = 0;
  // True when a lock it gives keeps every other run off that quote's kind
  // while held (a named lock on a single server).
  virtual bool exclusive() const = 0;
  // The connection can no longer be trusted (a call's outcome is unknown);
  // the run opens another one for its next reminder.
  virtual bool broken() const = 0;
};

// Where the reminder run reads its due quotes and opens its sessions.
class ReminderDatabase {
 public:
  virtual ~ReminderDatabase() = default;
  // The quotes that `rule` may remind today: on its own day only, or with
  // catchupDays above 0 also those whose day for it has passed within that
  // many days (one read).
  virtual Result<std::vector<DueQuote>> dueQuotes(const Context& ctx, const quoteReminderJob& rule,
                                                  int catchupDays) const = 0;
  virtual Result<std::unique_ptr<ReminderSession>> session(const Context& ctx) const = 0;
  // Why reminders cannot be kept at most once here, when they cannot: the
  // run then sends nothing and says this.
  virtual std::optional<std::string> off() const { return std::nullopt; }
};

// What the run needs of mail delivery; the mailer provides it.
using EmailSender = kel::email::EmailSender;

}  // namespace kel::reminders
