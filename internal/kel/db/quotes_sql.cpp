/*
 * Reads lists of quotes and their reminders, and inserts and deletes reminders. The reads go
 * through rules::many, so no match is an empty vector and an error yields no partial list. Both
 * writes go through rules::execResult, so the caller receives the statement's result and not just
 * success or failure.
 */
#include "internal/kel/db/quotes_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

// dateADD is a general Value, so the compiler checks neither its type nor its unit; the caller
// must pass what the statement expects.
Result<std::vector<GetExpiringSoonQuotesRow>> Queries::GetExpiringSoonQuotes(const Context& ctx,
                                                                           const Value& dateADD) const {
  return rules::many<GetExpiringSoonQuotesRow>(*db, ctx, sql<"GetExpiringSoonQuotes">, dateADD);
}

Result<std::vector<GetExpiringSoonQuotesOnDayRow>> Queries::GetExpiringSoonQuotesOnDay(const Context& ctx,
                                                                                     const Value& dateADD) const {
  return rules::many<GetExpiringSoonQuotesOnDayRow>(*db, ctx, sql<"GetExpiringSoonQuotesOnDay">, dateADD);
}

// The same rule holds for dateSUB here and in the on-day variant below.
Result<std::vector<GetRecentlyExpiredQuotesRow>> Queries::GetRecentlyExpiredQuotes(const Context& ctx,
                                                                                 const Value& dateSUB) const {
  return rules::many<GetRecentlyExpiredQuotesRow>(*db, ctx, sql<"GetRecentlyExpiredQuotes">, dateSUB);
}

Result<std::vector<GetRecentlyExpiredQuotesOnDayRow>> Queries::GetRecentlyExpiredQuotesOnDay(const Context& ctx,
                                                                                           const Value& dateSUB) const {
  return rules::many<GetRecentlyExpiredQuotesOnDayRow>(*db, ctx, sql<"GetRecentlyExpiredQuotesOnDay">, dateSUB);
}

// Scans eleven columns, the ten shared ones and then days_ahead, so the select list must end with
// that column.
Result<std::vector<GetDueQuotesBetweenRow>> Queries::GetDueQuotesBetween(const Context& ctx,
                                                                       const GetDueQuotesBetweenParams& arg) const {
  return rules::many<GetDueQuotesBetweenRow>(*db, ctx, sql<"GetDueQuotesBetween">, arg);
}

Result<std::vector<QuoteReminder>> Queries::GetQuoteRemindersByType(const Context& ctx,
                                                                    const GetQuoteRemindersByTypeParams& arg) const {
  return rules::many<QuoteReminder>(*db, ctx, sql<"GetQuoteRemindersByType">, arg);
}

// Its parameter type is an alias of the one GetQuoteRemindersByType takes, so calling the wrong
// one of the two compiles.
Result<std::vector<QuoteReminder>> Queries::GetQuoteRemindersFromType(
    const Context& ctx, const GetQuoteRemindersFromTypeParams& arg) const {
  return rules::many<QuoteReminder>(*db, ctx, sql<"GetQuoteRemindersFromType">, arg);
}

Result<ExecResult> Queries::InsertQuoteReminder(const Context& ctx, const InsertQuoteReminderParams& arg) const {
  return rules::execResult(*db, ctx, sql<"InsertQuoteReminder">, arg);
}

// Unlike DeletePurchaseOrder, this keeps the ExecResult, so what the client reports about the
// delete reaches the caller.
Result<ExecResult> Queries::DeleteQuoteReminder(const Context& ctx, std::int32_t id) const {
  return rules::execResult(*db, ctx, sql<"DeleteQuoteReminder">, id);
}

}  // namespace kel::db
