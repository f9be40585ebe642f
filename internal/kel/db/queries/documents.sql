-- name: CountDocuments :one
SELECT COUNT(*) FROM documents

-- name: CountDocumentsByType :one
SELECT COUNT(*) FROM documents WHERE type = ?

-- name: CreateDocument :execresult
INSERT INTO documents (
  type, created, user_id, doc_page_count, kel_reference, pdf_filename, pdf_created_at,
  pdf_created_by_user_id, shipping_details, revision, bill_to, ship_to, email_sent_at,
  email_sent_by_user_id
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- name: DeleteDocument :exec
DELETE FROM documents WHERE id = ?

-- name: GetDocument :one
SELECT d.id, d.type, d.created, d.user_id, d.doc_page_count, d.kel_reference,
  d.pdf_filename, d.pdf_created_at, d.pdf_created_by_user_id, d.shipping_details, d.revision,
  d.bill_to, d.ship_to, d.email_sent_at, d.email_sent_by_user_id
FROM documents d
WHERE d.id = ?

-- name: GetDocumentWithUser :one
SELECT d.id, d.type, d.created, d.user_id, d.doc_page_count, d.kel_reference,
  d.pdf_filename, d.pdf_created_at, d.pdf_created_by_user_id, d.shipping_details, d.revision,
  d.bill_to, d.ship_to, d.email_sent_at, d.email_sent_by_user_id,
  u.username AS user_username, u.first_name AS user_first_name,
  u.last_name AS user_last_name, u.email AS user_email,
  pu.username AS pdf_creator_username, pu.first_name AS pdf_creator_first_name,
  pu.last_name AS pdf_creator_last_name, pu.email AS pdf_creator_email
FROM documents d
LEFT JOIN users u ON d.user_id = u.id
LEFT JOIN users pu ON d.pdf_created_by_user_id = pu.id
WHERE d.id = ?

-- Each label ends in one space; a kind outside the five shows as itself.
-- name: GetRecentDocuments :many
SELECT d.id, d.type, d.created, d.kel_reference, d.pdf_filename, d.revision,
  u.username AS created_by_username,
  CASE
    WHEN d.type = 'quote' THEN CONCAT('Quote ', d.kel_reference)
    WHEN d.type = 'invoice' THEN CONCAT('Invoice ', d.kel_reference)
    WHEN d.type = 'purchaseOrder' THEN CONCAT('Purchase Order ', d.kel_reference)
    WHEN d.type = 'orderAck' THEN CONCAT('Order Ack ', d.kel_reference)
    WHEN d.type = 'packingList' THEN CONCAT('Packing List ', d.kel_reference)
    ELSE CONCAT(d.type, ' ', d.kel_reference)
  END AS display_name
FROM documents d
LEFT JOIN users u ON d.user_id = u.id
ORDER BY d.created DESC
LIMIT ?

-- name: ListDocuments :many
SELECT d.id, d.type, d.created, d.user_id, d.doc_page_count, d.kel_reference,
  d.pdf_filename, d.pdf_created_at, d.pdf_created_by_user_id, d.shipping_details, d.revision,
  d.bill_to, d.ship_to, d.email_sent_at, d.email_sent_by_user_id
FROM documents d
ORDER BY d.created DESC
LIMIT ? OFFSET ?

-- name: ListDocumentsByType :many
SELECT d.id, d.type, d.created, d.user_id, d.doc_page_count, d.kel_reference,
  d.pdf_filename, d.pdf_created_at, d.pdf_created_by_user_id, d.shipping_details, d.revision,
  d.bill_to, d.ship_to, d.email_sent_at, d.email_sent_by_user_id
FROM documents d
WHERE d.type = ?
ORDER BY d.created DESC
LIMIT ? OFFSET ?

-- name: UpdateDocument :exec
UPDATE documents SET
  type = ?, user_id = ?, doc_page_count = ?, kel_reference = ?, pdf_filename = ?,
  pdf_created_at = ?, pdf_created_by_user_id = ?, shipping_details = ?, revision = ?,
  bill_to = ?, ship_to = ?, email_sent_at = ?, email_sent_by_user_id = ?
WHERE id = ?
