#include "internal/kel/db/purchase_orders_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The purchase order columns in table order, as every read of a whole order selects them.
constexpr SqlPiece purchaseOrderColumns = R"(id, issue_date, dispatch_date, date_arrived, title, principle_id,
  principle_reference, document_id, currency_id, ordered_from, description, dispatch_by, deliver_to,
  shipping_instructions, jobs_text, freight_forwarder_text, parent_purchase_order_id)";

}  // namespace

const std::string_view createPurchaseOrder = R"(-- name: CreatePurchaseOrder :execresult
INSERT INTO purchase_orders (
  issue_date, dispatch_date, date_arrived, title, principle_id, principle_reference,
  document_id, currency_id, ordered_from, description, dispatch_by, deliver_to,
  shipping_instructions, jobs_text, freight_forwarder_text, parent_purchase_order_id
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

Result<ExecResult> Queries::CreatePurchaseOrder(const Context& ctx, const CreatePurchaseOrderParams& arg) const {
  return rules::execResult(*db, ctx, createPurchaseOrder, arg);
}

const std::string_view deletePurchaseOrder = R"(-- name: DeletePurchaseOrder :exec
DELETE FROM purchase_orders
WHERE id = ?)";

platform::core::Status Queries::DeletePurchaseOrder(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deletePurchaseOrder, id);
}

const std::string_view getPurchaseOrder =
    statement<"-- name: GetPurchaseOrder :one\nSELECT " + purchaseOrderColumns + R"(
FROM purchase_orders
WHERE id = ?
LIMIT 1)">;

Result<PurchaseOrder> Queries::GetPurchaseOrder(const Context& ctx, std::int32_t id) const {
  return rules::one<PurchaseOrder>(*db, ctx, getPurchaseOrder, id);
}

const std::string_view getPurchaseOrderByDocumentID =
    statement<"-- name: GetPurchaseOrderByDocumentID :one\nSELECT " + purchaseOrderColumns + R"(
FROM purchase_orders
WHERE document_id = ?
LIMIT 1)">;

Result<PurchaseOrder> Queries::GetPurchaseOrderByDocumentID(const Context& ctx, std::int32_t documentID) const {
  return rules::one<PurchaseOrder>(*db, ctx, getPurchaseOrderByDocumentID, documentID);
}

const std::string_view getPurchaseOrderRevisions =
    statement<"-- name: GetPurchaseOrderRevisions :many\nSELECT " + purchaseOrderColumns + R"(
FROM purchase_orders
WHERE parent_purchase_order_id = ?
ORDER BY id DESC)">;

Result<std::vector<PurchaseOrder>> Queries::GetPurchaseOrderRevisions(const Context& ctx,
                                                                      std::int32_t parentPurchaseOrderID) const {
  return rules::many<PurchaseOrder>(*db, ctx, getPurchaseOrderRevisions, parentPurchaseOrderID);
}

const std::string_view getPurchaseOrdersByPrinciple =
    statement<"-- name: GetPurchaseOrdersByPrinciple :many\nSELECT " + purchaseOrderColumns + R"(
FROM purchase_orders
WHERE principle_id = ?
ORDER BY issue_date DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<PurchaseOrder>> Queries::GetPurchaseOrdersByPrinciple(
    const Context& ctx, const GetPurchaseOrdersByPrincipleParams& arg) const {
  return rules::many<PurchaseOrder>(*db, ctx, getPurchaseOrdersByPrinciple, arg);
}

const std::string_view listPurchaseOrders =
    statement<"-- name: ListPurchaseOrders :many\nSELECT " + purchaseOrderColumns + R"(
FROM purchase_orders
ORDER BY issue_date DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<PurchaseOrder>> Queries::ListPurchaseOrders(const Context& ctx,
                                                               const ListPurchaseOrdersParams& arg) const {
  return rules::many<PurchaseOrder>(*db, ctx, listPurchaseOrders, arg);
}

const std::string_view searchPurchaseOrdersByTitle =
    statement<"-- name: SearchPurchaseOrdersByTitle :many\nSELECT " + purchaseOrderColumns + R"(
FROM purchase_orders
WHERE title LIKE CONCAT('%', ?, '%')
ORDER BY issue_date DESC
LIMIT ? OFFSET ?)">;

Result<std::vector<PurchaseOrder>> Queries::SearchPurchaseOrdersByTitle(
    const Context& ctx, const SearchPurchaseOrdersByTitleParams& arg) const {
  return rules::many<PurchaseOrder>(*db, ctx, searchPurchaseOrdersByTitle, arg);
}

const std::string_view updatePurchaseOrder = R"(-- name: UpdatePurchaseOrder :exec
UPDATE purchase_orders
SET issue_date = ?, dispatch_date = ?, date_arrived = ?, title = ?, principle_id = ?,
  principle_reference = ?, document_id = ?, currency_id = ?, ordered_from = ?, description = ?,
  dispatch_by = ?, deliver_to = ?, shipping_instructions = ?, jobs_text = ?,
  freight_forwarder_text = ?, parent_purchase_order_id = ?
WHERE id = ?)";

platform::core::Status Queries::UpdatePurchaseOrder(const Context& ctx, const UpdatePurchaseOrderParams& arg) const {
  return rules::exec(*db, ctx, updatePurchaseOrder, arg);
}

}  // namespace kel::db
