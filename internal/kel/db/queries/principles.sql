-- name: CreatePrinciple :execresult
INSERT INTO principles (name, short_name, code)
VALUES (?, ?, ?)

-- name: GetAllPrinciples :many
SELECT id, name, short_name, code FROM principles ORDER BY name

-- name: GetPrinciple :one
SELECT id, name, short_name, code
FROM principles
WHERE id = ?
LIMIT 1

-- name: GetPrincipleProducts :many
SELECT id, principle_id, product_category_id, title, description, model_number,
  model_number_format, notes, stock, item_code, item_description
FROM products
WHERE principle_id = ?
ORDER BY title

-- name: ListPrinciples :many
SELECT id, name, short_name, code
FROM principles
ORDER BY name
LIMIT ? OFFSET ?

-- name: UpdatePrinciple :exec
UPDATE principles
SET name = ?, short_name = ?, code = ?
WHERE id = ?
