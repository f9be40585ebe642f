/*
 * Runs the purchase order statements: a method takes its constant text from sql<> and hands it,
 * with the caller's arguments as binds, to the rules helper for that sort of query. The helper
 * must suit the statement, because sql<> yields only the text and not the kind written beside its
 * name. All methods go through the same db handle, which must refer to a live connection or
 * transaction.
 */
#include "internal/kel/db/purchase_orders_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreatePurchaseOrder(const Context& ctx, const CreatePurchaseOrderParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreatePurchaseOrder">, arg);
}

// The ExecResult is dropped, so an id that no row has gives the same success as a real delete.
platform::core::Status Queries::DeletePurchaseOrder(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeletePurchaseOrder">, id);
}

// An id without a row is an error, errNoRows(), not an empty order.
Result<PurchaseOrder> Queries::GetPurchaseOrder(const Context& ctx, std::int32_t id) const {
  return rules::one<PurchaseOrder>(*db, ctx, sql<"GetPurchaseOrder">, id);
}

Result<PurchaseOrder> Queries::GetPurchaseOrderByDocumentID(const Context& ctx, std::int32_t documentID) const {
  return rules::one<PurchaseOrder>(*db, ctx, sql<"GetPurchaseOrderByDocumentID">, documentID);
}

// No revisions is a success with an empty vector; an error midway discards the orders already
// read.
Result<std::vector<PurchaseOrder>> Queries::GetPurchaseOrderRevisions(const Context& ctx,
                                                                      std::int32_t parentPurchaseOrderID) const {
  return rules::many<PurchaseOrder>(*db, ctx, sql<"GetPurchaseOrderRevisions">, parentPurchaseOrderID);
}

Result<std::vector<PurchaseOrder>> Queries::GetPurchaseOrdersByPrinciple(
    const Context& ctx, const GetPurchaseOrdersByPrincipleParams& arg) const {
  return rules::many<PurchaseOrder>(*db, ctx, sql<"GetPurchaseOrdersByPrinciple">, arg);
}

Result<std::vector<PurchaseOrder>> Queries::ListPurchaseOrders(const Context& ctx,
                                                               const ListPurchaseOrdersParams& arg) const {
  return rules::many<PurchaseOrder>(*db, ctx, sql<"ListPurchaseOrders">, arg);
}

Result<std::vector<PurchaseOrder>> Queries::SearchPurchaseOrdersByTitle(
    const Context& ctx, const SearchPurchaseOrdersByTitleParams& arg) const {
  return rules::many<PurchaseOrder>(*db, ctx, sql<"SearchPurchaseOrdersByTitle">, arg);
}

platform::core::Status Queries::UpdatePurchaseOrder(const Context& ctx, const UpdatePurchaseOrderParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdatePurchaseOrder">, arg);
}

}  // namespace kel::db
