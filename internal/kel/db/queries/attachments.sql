-- Attachments are archived, never deleted: the lists of current attachments
-- hide archived rows, and a single read finds either.

-- name: CreateAttachment :execresult
INSERT INTO attachments (
  principle_id, created, modified, name, filename, file, type, size, description, archived
) VALUES (?, NOW(), NOW(), ?, ?, ?, ?, ?, ?, 0)

-- name: DeleteAttachment :exec
UPDATE attachments
SET archived = 1, modified = NOW()
WHERE id = ?

-- name: GetAttachment :one
SELECT id, principle_id, created, modified, name, filename, file, type, size, description, archived
FROM attachments
WHERE id = ?
LIMIT 1

-- name: ListArchivedAttachments :many
SELECT id, principle_id, created, modified, name, filename, file, type, size, description, archived
FROM attachments
WHERE archived = 1
ORDER BY created DESC
LIMIT ? OFFSET ?

-- name: ListAttachments :many
SELECT id, principle_id, created, modified, name, filename, file, type, size, description, archived
FROM attachments
WHERE archived = 0
ORDER BY created DESC
LIMIT ? OFFSET ?

-- name: ListAttachmentsByPrinciple :many
SELECT id, principle_id, created, modified, name, filename, file, type, size, description, archived
FROM attachments
WHERE principle_id = ? AND archived = 0
ORDER BY created DESC

-- name: UpdateAttachment :exec
UPDATE attachments
SET modified = NOW(), name = ?, description = ?
WHERE id = ?
