-- name: CreateCustomer :execresult
INSERT INTO customers (
  name, trading_name, abn, created, notes, discount_pricing_policies, payment_terms,
  customer_category_id, url, country_id
) VALUES (?, ?, ?, NOW(), ?, ?, ?, ?, ?, ?)

-- name: DeleteCustomer :exec
DELETE FROM customers WHERE id = ?

-- name: GetCustomer :one
SELECT id, name, trading_name, abn, created, notes, discount_pricing_policies,
  payment_terms, customer_category_id, url, country_id
FROM customers
WHERE id = ?
LIMIT 1

-- An invalid abn binds NULL, which equals no row, not even a NULL abn.
-- name: GetCustomerByABN :one
SELECT id, name, trading_name, abn, created, notes, discount_pricing_policies,
  payment_terms, customer_category_id, url, country_id
FROM customers
WHERE abn = ?
LIMIT 1

-- name: ListCustomers :many
SELECT id, name, trading_name, abn, created, notes, discount_pricing_policies,
  payment_terms, customer_category_id, url, country_id
FROM customers
ORDER BY name
LIMIT ? OFFSET ?

-- name: SearchCustomersByName :many
SELECT id, name, trading_name, abn, created, notes, discount_pricing_policies,
  payment_terms, customer_category_id, url, country_id
FROM customers
WHERE name LIKE CONCAT('%', ?, '%') OR trading_name LIKE CONCAT('%', ?, '%')
ORDER BY name
LIMIT ? OFFSET ?

-- name: UpdateCustomer :exec
UPDATE customers SET
  name = ?, trading_name = ?, abn = ?, notes = ?, discount_pricing_policies = ?, payment_terms = ?,
  customer_category_id = ?, url = ?, country_id = ?
WHERE id = ?
