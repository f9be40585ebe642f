-- name: ArchiveUser :exec
UPDATE users SET archived = 1 WHERE id = ?

-- name: CreateUser :execresult
INSERT INTO users (username, first_name, last_name, email, type, enabled, archived)
VALUES (?, ?, ?, ?, ?, ?, 0)

-- name: GetAllUsers :many
SELECT id, username, first_name, last_name, email, type, enabled, archived
FROM users
WHERE archived = 0
ORDER BY first_name, last_name

-- Archived users are found too.
-- name: GetUser :one
SELECT id, username, first_name, last_name, email, type, enabled, archived
FROM users
WHERE id = ?

-- name: GetUserByUsername :one
SELECT id, username, first_name, last_name, email, type, enabled, archived
FROM users
WHERE username = ? AND archived = 0

-- name: UnarchiveUser :exec
UPDATE users SET archived = 0 WHERE id = ?

-- name: UpdateUser :exec
UPDATE users SET username = ?, first_name = ?, last_name = ?, email = ?, type = ?, enabled = ?
WHERE id = ?
