#include "internal/kel/db/quotes_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

// The latest reminder of each quote (the highest kind, the last sent of that
// kind) and the columns, joins and status filter every quote list shares.
// The lists differ only in their date conditions and their order.
constexpr SqlPiece quoteListSelect = R"(WITH ranked_reminders AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username,
        ROW_NUMBER() OVER (
            PARTITION BY quote_id
            ORDER BY reminder_type DESC, date_sent DESC
        ) AS rn
    FROM quote_reminders
),
latest_quote_reminder AS (
    SELECT
        id,
        quote_id,
        reminder_type,
        date_sent,
        username
    FROM ranked_reminders
    WHERE rn = 1
)
SELECT
    d.id AS document_id,
    u.username,
    e.id AS enquiry_id,
    e.title AS enquiry_ref,
    uu.first_name AS customer_name,
    uu.email AS customer_email,
    q.date_issued,
    q.valid_until,
    COALESCE(lqr.reminder_type, 0) AS latest_reminder_type,
    COALESCE(lqr.date_sent, CAST('1970-01-01 00:00:00' AS DATETIME)) AS latest_reminder_sent_time
FROM quotes q
JOIN documents d ON d.id = q.document_id
JOIN users u ON u.id = d.user_id
JOIN enquiries e ON e.id = q.enquiry_id
JOIN users uu ON uu.id = e.contact_user_id
LEFT JOIN latest_quote_reminder lqr ON d.id = lqr.quote_id
WHERE e.status_id = 5
)";

const std::string_view getExpiringSoonQuotes = statement<"-- name: GetExpiringSoonQuotes :many\n" + quoteListSelect +
    R"(    AND q.valid_until >= CURRENT_DATE
    AND q.valid_until <= DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)
ORDER BY q.valid_until ASC)">;

Result<std::vector<GetExpiringSoonQuotesRow>> Queries::GetExpiringSoonQuotes(const Context& ctx,
                                                                           const Value& dateADD) const {
  return rules::many<GetExpiringSoonQuotesRow>(*db, ctx, getExpiringSoonQuotes, dateADD);
}

const std::string_view getExpiringSoonQuotesOnDay = statement<"-- name: GetExpiringSoonQuotesOnDay :many\n" + quoteListSelect +
    R"(    AND q.valid_until >= CURRENT_DATE
    AND q.valid_until = DATE_ADD(CURRENT_DATE, INTERVAL ? DAY)
ORDER BY q.valid_until ASC)">;

Result<std::vector<GetExpiringSoonQuotesOnDayRow>> Queries::GetExpiringSoonQuotesOnDay(const Context& ctx,
                                                                                     const Value& dateADD) const {
  return rules::many<GetExpiringSoonQuotesOnDayRow>(*db, ctx, getExpiringSoonQuotesOnDay, dateADD);
}

const std::string_view getRecentlyExpiredQuotes = statement<"-- name: GetRecentlyExpiredQuotes :many\n" + quoteListSelect +
    R"(    AND q.valid_until < CURRENT_DATE
    AND valid_until >= DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)
ORDER BY q.valid_until DESC)">;

Result<std::vector<GetRecentlyExpiredQuotesRow>> Queries::GetRecentlyExpiredQuotes(const Context& ctx,
                                                                                 const Value& dateSUB) const {
  return rules::many<GetRecentlyExpiredQuotesRow>(*db, ctx, getRecentlyExpiredQuotes, dateSUB);
}

const std::string_view getRecentlyExpiredQuotesOnDay = statement<"-- name: GetRecentlyExpiredQuotesOnDay :many\n" + quoteListSelect +
    R"(    AND q.valid_until < CURRENT_DATE
    AND valid_until = DATE_SUB(CURRENT_DATE, INTERVAL ? DAY)
ORDER BY q.valid_until DESC)">;

Result<std::vector<GetRecentlyExpiredQuotesOnDayRow>> Queries::GetRecentlyExpiredQuotesOnDay(const Context& ctx,
                                                                                           const Value& dateSUB) const {
  return rules::many<GetRecentlyExpiredQuotesOnDayRow>(*db, ctx, getRecentlyExpiredQuotesOnDay, dateSUB);
}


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

// Withdraws a reminder row written before its mail went out, once the relay
// has refused that mail, so that a later run tries it again.
const std::string_view deleteQuoteReminder = R"(-- name: DeleteQuoteReminder :exec
DELETE FROM quote_reminders
WHERE id = ?)";

platform::core::Status Queries::DeleteQuoteReminder(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteQuoteReminder, id);
}

}  // namespace kel::db
