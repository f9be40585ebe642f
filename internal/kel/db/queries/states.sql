-- name: CreateState :execresult
INSERT INTO states (name, shortform, enqform)
VALUES (?, ?, ?)

-- name: DeleteState :exec
DELETE FROM states
WHERE id = ?

-- name: GetAllStates :many
SELECT id, name, shortform, enqform FROM states ORDER BY name

-- name: GetState :one
SELECT id, name, shortform, enqform
FROM states
WHERE id = ?
LIMIT 1

-- name: ListStates :many
SELECT id, name, shortform, enqform
FROM states
ORDER BY name
LIMIT ? OFFSET ?

-- name: UpdateState :exec
UPDATE states
SET name = ?, shortform = ?, enqform = ?
WHERE id = ?
