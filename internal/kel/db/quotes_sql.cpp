#include "internal/kel/db/quotes_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"

namespace kel::db {

const std::string_view getQuoteRemindersByType = R"(-- name: GetQuoteRemindersByType :many
SELECT id, quote_id, reminder_type, date_sent, username
FROM quote_reminders
WHERE quote_id = ? AND reminder_type = ?
ORDER BY date_sent ASC)";

Result<std::vector<QuoteReminder>> Queries::GetQuoteRemindersByType(const Context& ctx,
                                                                    const GetQuoteRemindersByTypeParams& arg) const {
  return rules::many<QuoteReminder>(*db, ctx, getQuoteRemindersByType, arg);
}

const std::string_view insertQuoteReminder = R"(-- name: InsertQuoteReminder :execresult
INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username)
VALUES (?, ?, ?, ?))";

Result<ExecResult> Queries::InsertQuoteReminder(const Context& ctx, const InsertQuoteReminderParams& arg) const {
  return rules::execResult(*db, ctx, insertQuoteReminder, arg);
}

}  // namespace kel::db
