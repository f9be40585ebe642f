-- name: CreateProduct :execresult
INSERT INTO products (
  principle_id, product_category_id, title, description, model_number, model_number_format,
  notes, stock, item_code, item_description
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- name: DeleteProduct :exec
DELETE FROM products
WHERE id = ?

-- name: GetProduct :one
SELECT id, principle_id, product_category_id, title, description, model_number,
  model_number_format, notes, stock, item_code, item_description
FROM products
WHERE id = ?
LIMIT 1

-- name: GetProductByItemCode :one
SELECT id, principle_id, product_category_id, title, description, model_number,
  model_number_format, notes, stock, item_code, item_description
FROM products
WHERE item_code = ?
LIMIT 1

-- name: GetProductsByCategory :many
SELECT id, principle_id, product_category_id, title, description, model_number,
  model_number_format, notes, stock, item_code, item_description
FROM products
WHERE product_category_id = ?
ORDER BY title
LIMIT ? OFFSET ?

-- name: ListProducts :many
SELECT id, principle_id, product_category_id, title, description, model_number,
  model_number_format, notes, stock, item_code, item_description
FROM products
ORDER BY title
LIMIT ? OFFSET ?

-- name: SearchProductsByTitle :many
SELECT id, principle_id, product_category_id, title, description, model_number,
  model_number_format, notes, stock, item_code, item_description
FROM products
WHERE title LIKE CONCAT('%', ?, '%')
ORDER BY title
LIMIT ? OFFSET ?

-- name: UpdateProduct :exec
UPDATE products
SET principle_id = ?, product_category_id = ?, title = ?, description = ?, model_number = ?,
  model_number_format = ?, notes = ?, stock = ?, item_code = ?, item_description = ?
WHERE id = ?
