-- name: CreateBox :execresult
INSERT INTO boxes (shipment_id, length, width, height, weight)
VALUES (?, ?, ?, ?, ?)

-- name: DeleteBox :exec
DELETE FROM boxes
WHERE id = ?

-- name: GetBox :one
SELECT id, shipment_id, length, width, height, weight
FROM boxes
WHERE id = ?
LIMIT 1

-- Newest box first over all shipments, while one shipment's boxes come in the
-- order they were packed.
-- name: ListBoxes :many
SELECT id, shipment_id, length, width, height, weight
FROM boxes
ORDER BY id DESC
LIMIT ? OFFSET ?

-- name: ListBoxesByShipment :many
SELECT id, shipment_id, length, width, height, weight
FROM boxes
WHERE shipment_id = ?
ORDER BY id

-- name: UpdateBox :exec
UPDATE boxes
SET length = ?, width = ?, height = ?, weight = ?
WHERE id = ?
