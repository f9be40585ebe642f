#include "internal/kel/db/line_items_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The columns of line_items in table order, read into a LineItem. `option`
// is a reserved word and stays quoted.
constexpr SqlPiece lineItemColumns = R"(li.id, li.item_number, li.`option`, li.quantity, li.title, li.description,
  li.document_id, li.product_id, li.has_text_prices, li.has_price, li.unit_price_string,
  li.gross_price_string, li.costing_id, li.gross_unit_price, li.net_unit_price, li.discount_percent,
  li.discount_amount_unit, li.discount_amount_total, li.gross_price, li.net_price)";

}  // namespace

const std::string_view createLineItem = R"(-- name: CreateLineItem :execresult
INSERT INTO line_items (
  item_number, `option`, quantity, title, description, document_id, product_id, has_text_prices,
  has_price, unit_price_string, gross_price_string, costing_id, gross_unit_price, net_unit_price,
  discount_percent, discount_amount_unit, discount_amount_total, gross_price, net_price
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

Result<ExecResult> Queries::CreateLineItem(const Context& ctx, const CreateLineItemParams& arg) const {
  return rules::execResult(*db, ctx, createLineItem, arg);
}

const std::string_view deleteLineItem = R"(-- name: DeleteLineItem :exec
DELETE FROM line_items WHERE id = ?)";

platform::core::Status Queries::DeleteLineItem(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteLineItem, id);
}

const std::string_view getLineItem = statement<"-- name: GetLineItem :one\nSELECT " + lineItemColumns + R"(
FROM line_items li
WHERE li.id = ?
LIMIT 1)">;

Result<LineItem> Queries::GetLineItem(const Context& ctx, std::int32_t id) const {
  return rules::one<LineItem>(*db, ctx, getLineItem, id);
}

// An invalid productID binds NULL, which equals nothing: the list is empty.
const std::string_view getLineItemsByProduct = statement<"-- name: GetLineItemsByProduct :many\nSELECT " +
                                                         lineItemColumns + R"(
FROM line_items li
WHERE li.product_id = ?
ORDER BY li.item_number)">;

Result<std::vector<LineItem>> Queries::GetLineItemsByProduct(const Context& ctx,
                                                             const Nullable<std::int32_t>& productID) const {
  return rules::many<LineItem>(*db, ctx, getLineItemsByProduct, productID);
}

const std::string_view getLineItemsTable = statement<"-- name: GetLineItemsTable :many\nSELECT " + lineItemColumns +
                                                     R"(,
  p.title AS product_title, p.model_number
FROM line_items li
LEFT JOIN products p ON li.product_id = p.id
WHERE li.document_id = ?
ORDER BY li.item_number)">;

Result<std::vector<GetLineItemsTableRow>> Queries::GetLineItemsTable(const Context& ctx,
                                                                     std::int32_t documentID) const {
  return rules::many<GetLineItemsTableRow>(*db, ctx, getLineItemsTable, documentID);
}

// The aggregate always gives one row; the value keeps the column's own type
// (text for a character item_number), and the caller converts it.
const std::string_view getMaxItemNumber = R"(-- name: GetMaxItemNumber :one
SELECT COALESCE(MAX(item_number), 0) AS max_item_number
FROM line_items
WHERE document_id = ?)";

Result<platform::core::Value> Queries::GetMaxItemNumber(const Context& ctx, std::int32_t documentID) const {
  return rules::one<platform::core::Value>(*db, ctx, getMaxItemNumber, documentID);
}

const std::string_view listLineItems = statement<"-- name: ListLineItems :many\nSELECT " + lineItemColumns + R"(
FROM line_items li
ORDER BY li.item_number
LIMIT ? OFFSET ?)">;

Result<std::vector<LineItem>> Queries::ListLineItems(const Context& ctx, const ListLineItemsParams& arg) const {
  return rules::many<LineItem>(*db, ctx, listLineItems, arg);
}

const std::string_view listLineItemsByDocument = statement<"-- name: ListLineItemsByDocument :many\nSELECT " +
                                                           lineItemColumns + R"(
FROM line_items li
WHERE li.document_id = ?
ORDER BY li.item_number)">;

Result<std::vector<LineItem>> Queries::ListLineItemsByDocument(const Context& ctx, std::int32_t documentID) const {
  return rules::many<LineItem>(*db, ctx, listLineItemsByDocument, documentID);
}

const std::string_view updateLineItem = R"(-- name: UpdateLineItem :exec
UPDATE line_items SET
  item_number = ?, `option` = ?, quantity = ?, title = ?, description = ?, document_id = ?,
  product_id = ?, has_text_prices = ?, has_price = ?, unit_price_string = ?, gross_price_string = ?,
  costing_id = ?, gross_unit_price = ?, net_unit_price = ?, discount_percent = ?,
  discount_amount_unit = ?, discount_amount_total = ?, gross_price = ?, net_price = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateLineItem(const Context& ctx, const UpdateLineItemParams& arg) const {
  return rules::exec(*db, ctx, updateLineItem, arg);
}

const std::string_view updateLineItemPrices = R"(-- name: UpdateLineItemPrices :exec
UPDATE line_items SET gross_unit_price = ?, net_unit_price = ?, gross_price = ?, net_price = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateLineItemPrices(const Context& ctx, const UpdateLineItemPricesParams& arg) const {
  return rules::exec(*db, ctx, updateLineItemPrices, arg);
}

}  // namespace kel::db
