/*
 * Runs the line item queries of Queries, adding no logic between the caller and the database
 * layer. Each method hands the handle behind db, the caller's context, a statement picked by name
 * at compile time and its arguments to a rules helper, and returns that helper's result unchanged.
 * The helper chosen sets the shape of the answer: exec gives a bare Status, execResult an
 * ExecResult, one a single value or record, and many a vector.
 */
#include "internal/kel/db/line_items_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreateLineItem(const Context& ctx, const CreateLineItemParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreateLineItem">, arg);
}

platform::core::Status Queries::DeleteLineItem(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteLineItem">, id);
}

Result<LineItem> Queries::GetLineItem(const Context& ctx, std::int32_t id) const {
  return rules::one<LineItem>(*db, ctx, sql<"GetLineItem">, id);
}

Result<std::vector<LineItem>> Queries::GetLineItemsByProduct(const Context& ctx,
                                                             const Nullable<std::int32_t>& productID) const {
  return rules::many<LineItem>(*db, ctx, sql<"GetLineItemsByProduct">, productID);
}

Result<std::vector<GetLineItemsTableRow>> Queries::GetLineItemsTable(const Context& ctx,
                                                                     std::int32_t documentID) const {
  return rules::many<GetLineItemsTableRow>(*db, ctx, sql<"GetLineItemsTable">, documentID);
}

// The answer stays a platform::core::Value instead of a typed number or text, so a caller has to
// check which kind it holds before using it.
Result<platform::core::Value> Queries::GetMaxItemNumber(const Context& ctx, std::int32_t documentID) const {
  return rules::one<platform::core::Value>(*db, ctx, sql<"GetMaxItemNumber">, documentID);
}

Result<std::vector<LineItem>> Queries::ListLineItems(const Context& ctx, const ListLineItemsParams& arg) const {
  return rules::many<LineItem>(*db, ctx, sql<"ListLineItems">, arg);
}

Result<std::vector<LineItem>> Queries::ListLineItemsByDocument(const Context& ctx, std::int32_t documentID) const {
  return rules::many<LineItem>(*db, ctx, sql<"ListLineItemsByDocument">, documentID);
}

// arg lists the nineteen insert columns and then id, so members the caller leaves unset are passed
// along too, not skipped.
platform::core::Status Queries::UpdateLineItem(const Context& ctx, const UpdateLineItemParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateLineItem">, arg);
}

platform::core::Status Queries::UpdateLineItemPrices(const Context& ctx, const UpdateLineItemPricesParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateLineItemPrices">, arg);
}

}  // namespace kel::db
