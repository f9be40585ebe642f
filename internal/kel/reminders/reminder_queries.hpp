#pragma once

#include <cstdint>
#include <vector>

#include "internal/kel/db/db.hpp"
#include "internal/kel/email/email_sender.hpp"
#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/core/value.hpp"

namespace kel::reminders {

using platform::core::Context;
using platform::core::Result;
using platform::core::Status;
using platform::core::Value;

// The statements the reminder run needs and nothing else of the data layer,
// so that tests can hand in a real database or a faulty one.
class ReminderQueries {
 public:
  virtual ~ReminderQueries() = default;
  virtual Result<std::vector<kel::db::GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(
      const Context& ctx, const Value& dateADD) const = 0;
  virtual Result<std::vector<kel::db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context& ctx, const Value& dateSUB) const = 0;
  virtual Result<std::vector<kel::db::QuoteReminder>> GetQuoteRemindersByType(
      const Context& ctx, const kel::db::GetQuoteRemindersByTypeParams& arg) const = 0;
  virtual Result<kel::db::ExecResult> InsertQuoteReminder(const Context& ctx,
                                                          const kel::db::InsertQuoteReminderParams& arg) const = 0;
  virtual Status DeleteQuoteReminder(const Context& ctx, std::int32_t id) const = 0;
};

// What the run needs of mail delivery; the mail service provides it.
using EmailSender = kel::email::EmailSender;

}  // namespace kel::reminders
