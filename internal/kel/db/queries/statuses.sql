-- name: CreateStatus :execresult
INSERT INTO statuses (name, color)
VALUES (?, ?)

-- name: DeleteStatus :exec
DELETE FROM statuses
WHERE id = ?

-- name: GetAllStatuses :many
SELECT id, name FROM statuses ORDER BY name

-- name: GetStatus :one
SELECT id, name, color
FROM statuses
WHERE id = ?
LIMIT 1

-- name: ListStatuses :many
SELECT id, name, color
FROM statuses
ORDER BY name
LIMIT ? OFFSET ?

-- name: UpdateStatus :exec
UPDATE statuses
SET name = ?, color = ?
WHERE id = ?
