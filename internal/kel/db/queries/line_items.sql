-- `option` is a reserved word and stays quoted.

-- name: CreateLineItem :execresult
INSERT INTO line_items (
  item_number, `option`, quantity, title, description, document_id, product_id, has_text_prices,
  has_price, unit_price_string, gross_price_string, costing_id, gross_unit_price, net_unit_price,
  discount_percent, discount_amount_unit, discount_amount_total, gross_price, net_price
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- name: DeleteLineItem :exec
DELETE FROM line_items WHERE id = ?

-- name: GetLineItem :one
SELECT li.id, li.item_number, li.`option`, li.quantity, li.title, li.description,
  li.document_id, li.product_id, li.has_text_prices, li.has_price, li.unit_price_string,
  li.gross_price_string, li.costing_id, li.gross_unit_price, li.net_unit_price, li.discount_percent,
  li.discount_amount_unit, li.discount_amount_total, li.gross_price, li.net_price
FROM line_items li
WHERE li.id = ?
LIMIT 1

-- An invalid productID binds NULL, which equals nothing: the list is empty.
-- name: GetLineItemsByProduct :many
SELECT li.id, li.item_number, li.`option`, li.quantity, li.title, li.description,
  li.document_id, li.product_id, li.has_text_prices, li.has_price, li.unit_price_string,
  li.gross_price_string, li.costing_id, li.gross_unit_price, li.net_unit_price, li.discount_percent,
  li.discount_amount_unit, li.discount_amount_total, li.gross_price, li.net_price
FROM line_items li
WHERE li.product_id = ?
ORDER BY li.item_number

-- name: GetLineItemsTable :many
SELECT li.id, li.item_number, li.`option`, li.quantity, li.title, li.description,
  li.document_id, li.product_id, li.has_text_prices, li.has_price, li.unit_price_string,
  li.gross_price_string, li.costing_id, li.gross_unit_price, li.net_unit_price, li.discount_percent,
  li.discount_amount_unit, li.discount_amount_total, li.gross_price, li.net_price,
  p.title AS product_title, p.model_number
FROM line_items li
LEFT JOIN products p ON li.product_id = p.id
WHERE li.document_id = ?
ORDER BY li.item_number

-- The aggregate always gives one row; the value keeps the column's own type
-- (text for a character item_number), and the caller converts it.
-- name: GetMaxItemNumber :one
SELECT COALESCE(MAX(item_number), 0) AS max_item_number
FROM line_items
WHERE document_id = ?

-- name: ListLineItems :many
SELECT li.id, li.item_number, li.`option`, li.quantity, li.title, li.description,
  li.document_id, li.product_id, li.has_text_prices, li.has_price, li.unit_price_string,
  li.gross_price_string, li.costing_id, li.gross_unit_price, li.net_unit_price, li.discount_percent,
  li.discount_amount_unit, li.discount_amount_total, li.gross_price, li.net_price
FROM line_items li
ORDER BY li.item_number
LIMIT ? OFFSET ?

-- name: ListLineItemsByDocument :many
SELECT li.id, li.item_number, li.`option`, li.quantity, li.title, li.description,
  li.document_id, li.product_id, li.has_text_prices, li.has_price, li.unit_price_string,
  li.gross_price_string, li.costing_id, li.gross_unit_price, li.net_unit_price, li.discount_percent,
  li.discount_amount_unit, li.discount_amount_total, li.gross_price, li.net_price
FROM line_items li
WHERE li.document_id = ?
ORDER BY li.item_number

-- name: UpdateLineItem :exec
UPDATE line_items SET
  item_number = ?, `option` = ?, quantity = ?, title = ?, description = ?, document_id = ?,
  product_id = ?, has_text_prices = ?, has_price = ?, unit_price_string = ?, gross_price_string = ?,
  costing_id = ?, gross_unit_price = ?, net_unit_price = ?, discount_percent = ?,
  discount_amount_unit = ?, discount_amount_total = ?, gross_price = ?, net_price = ?
WHERE id = ?

-- name: UpdateLineItemPrices :exec
UPDATE line_items SET gross_unit_price = ?, net_unit_price = ?, gross_price = ?, net_price = ?
WHERE id = ?
