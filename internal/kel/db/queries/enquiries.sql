-- The enquiry lists join outward throughout: an enquiry whose user, customer,
-- contact, status or principle is missing is still listed, with that name NULL.

-- name: ArchiveEnquiry :exec
UPDATE enquiries SET archived = 1 WHERE id = ?

-- name: CountEnquiries :one
SELECT COUNT(*) FROM enquiries WHERE archived = 0

-- name: CountEnquiriesByPrinciple :one
SELECT COUNT(*) FROM enquiries WHERE principle_code = ?

-- name: CountEnquiriesByPrincipleAndState :one
SELECT COUNT(*) FROM enquiries WHERE principle_code = ? AND state_id = ?

-- name: CountEnquiriesByStatus :one
SELECT COUNT(*) FROM enquiries WHERE status_id = ? AND archived = 0

-- name: CreateEnquiry :execresult
INSERT INTO enquiries (
  created, title, user_id, customer_id, contact_id, contact_user_id, state_id, country_id,
  principle_id, status_id, comments, principle_code, gst, billing_address_id,
  shipping_address_id, posted, archived
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)

-- name: GetEnquiriesByCustomer :many
SELECT e.id, e.created, e.submitted, e.title, e.user_id, e.customer_id, e.contact_id,
  e.contact_user_id, e.state_id, e.country_id, e.principle_id, e.status_id, e.comments, e.principle_code,
  e.gst, e.billing_address_id, e.shipping_address_id, e.posted, e.email_count, e.invoice_count,
  e.job_count, e.quote_count, e.archived,
  u.first_name AS user_first_name, u.last_name AS user_last_name,
  c.name AS customer_name,
  contact.first_name AS contact_first_name, contact.last_name AS contact_last_name,
  s.name AS status_name,
  p.name AS principle_name, p.short_name AS principle_short_name
FROM enquiries e
LEFT JOIN users u ON e.user_id = u.id
LEFT JOIN customers c ON e.customer_id = c.id
LEFT JOIN users contact ON e.contact_user_id = contact.id
LEFT JOIN statuses s ON e.status_id = s.id
LEFT JOIN principles p ON e.principle_id = p.id
WHERE e.customer_id = ? AND e.archived = 0
ORDER BY e.id DESC
LIMIT ? OFFSET ?

-- name: GetEnquiriesByUser :many
SELECT e.id, e.created, e.submitted, e.title, e.user_id, e.customer_id, e.contact_id,
  e.contact_user_id, e.state_id, e.country_id, e.principle_id, e.status_id, e.comments, e.principle_code,
  e.gst, e.billing_address_id, e.shipping_address_id, e.posted, e.email_count, e.invoice_count,
  e.job_count, e.quote_count, e.archived,
  u.first_name AS user_first_name, u.last_name AS user_last_name,
  c.name AS customer_name,
  contact.first_name AS contact_first_name, contact.last_name AS contact_last_name,
  s.name AS status_name,
  p.name AS principle_name, p.short_name AS principle_short_name
FROM enquiries e
LEFT JOIN users u ON e.user_id = u.id
LEFT JOIN customers c ON e.customer_id = c.id
LEFT JOIN users contact ON e.contact_user_id = contact.id
LEFT JOIN statuses s ON e.status_id = s.id
LEFT JOIN principles p ON e.principle_id = p.id
WHERE e.user_id = ? AND e.archived = 0
ORDER BY e.id DESC
LIMIT ? OFFSET ?

-- name: GetEnquiry :one
SELECT e.id, e.created, e.submitted, e.title, e.user_id, e.customer_id, e.contact_id,
  e.contact_user_id, e.state_id, e.country_id, e.principle_id, e.status_id, e.comments, e.principle_code,
  e.gst, e.billing_address_id, e.shipping_address_id, e.posted, e.email_count, e.invoice_count,
  e.job_count, e.quote_count, e.archived,
  u.first_name AS user_first_name, u.last_name AS user_last_name,
  c.name AS customer_name,
  contact.first_name AS contact_first_name, contact.last_name AS contact_last_name,
  contact.email AS contact_email, contact.mobile AS contact_mobile,
  contact.direct_phone AS contact_direct_phone, contact.phone AS contact_phone,
  contact.phone_extension AS contact_phone_extension,
  s.name AS status_name,
  p.name AS principle_name, p.short_name AS principle_short_name,
  st.name AS state_name, st.shortform AS state_shortform,
  co.name AS country_name
FROM enquiries e
LEFT JOIN users u ON e.user_id = u.id
LEFT JOIN customers c ON e.customer_id = c.id
LEFT JOIN users contact ON e.contact_user_id = contact.id
LEFT JOIN statuses s ON e.status_id = s.id
LEFT JOIN principles p ON e.principle_id = p.id
LEFT JOIN states st ON e.state_id = st.id
LEFT JOIN countries co ON e.country_id = co.id
WHERE e.id = ?

-- name: ListArchivedEnquiries :many
SELECT e.id, e.created, e.submitted, e.title, e.user_id, e.customer_id, e.contact_id,
  e.contact_user_id, e.state_id, e.country_id, e.principle_id, e.status_id, e.comments, e.principle_code,
  e.gst, e.billing_address_id, e.shipping_address_id, e.posted, e.email_count, e.invoice_count,
  e.job_count, e.quote_count, e.archived,
  u.first_name AS user_first_name, u.last_name AS user_last_name,
  c.name AS customer_name,
  contact.first_name AS contact_first_name, contact.last_name AS contact_last_name,
  s.name AS status_name,
  p.name AS principle_name, p.short_name AS principle_short_name
FROM enquiries e
LEFT JOIN users u ON e.user_id = u.id
LEFT JOIN customers c ON e.customer_id = c.id
LEFT JOIN users contact ON e.contact_user_id = contact.id
LEFT JOIN statuses s ON e.status_id = s.id
LEFT JOIN principles p ON e.principle_id = p.id
WHERE e.archived = 1
ORDER BY e.id DESC
LIMIT ? OFFSET ?

-- name: ListEnquiries :many
SELECT e.id, e.created, e.submitted, e.title, e.user_id, e.customer_id, e.contact_id,
  e.contact_user_id, e.state_id, e.country_id, e.principle_id, e.status_id, e.comments, e.principle_code,
  e.gst, e.billing_address_id, e.shipping_address_id, e.posted, e.email_count, e.invoice_count,
  e.job_count, e.quote_count, e.archived,
  u.first_name AS user_first_name, u.last_name AS user_last_name,
  c.name AS customer_name,
  contact.first_name AS contact_first_name, contact.last_name AS contact_last_name,
  contact.email AS contact_email, contact.mobile AS contact_mobile,
  contact.direct_phone AS contact_direct_phone, contact.phone AS contact_phone,
  contact.phone_extension AS contact_phone_extension,
  s.name AS status_name,
  p.name AS principle_name, p.short_name AS principle_short_name
FROM enquiries e
LEFT JOIN users u ON e.user_id = u.id
LEFT JOIN customers c ON e.customer_id = c.id
LEFT JOIN users contact ON e.contact_user_id = contact.id
LEFT JOIN statuses s ON e.status_id = s.id
LEFT JOIN principles p ON e.principle_id = p.id
WHERE e.archived = 0
ORDER BY e.id DESC
LIMIT ? OFFSET ?

-- name: MarkEnquirySubmitted :exec
UPDATE enquiries SET submitted = ? WHERE id = ?

-- A missing customer or contact, or a NULL part of the contact's name, makes
-- that alternative NULL rather than true: CONCAT with a NULL part is NULL.
-- name: SearchEnquiries :many
SELECT e.id, e.created, e.submitted, e.title, e.user_id, e.customer_id, e.contact_id,
  e.contact_user_id, e.state_id, e.country_id, e.principle_id, e.status_id, e.comments, e.principle_code,
  e.gst, e.billing_address_id, e.shipping_address_id, e.posted, e.email_count, e.invoice_count,
  e.job_count, e.quote_count, e.archived,
  u.first_name AS user_first_name, u.last_name AS user_last_name,
  c.name AS customer_name,
  contact.first_name AS contact_first_name, contact.last_name AS contact_last_name,
  s.name AS status_name,
  p.name AS principle_name, p.short_name AS principle_short_name
FROM enquiries e
LEFT JOIN users u ON e.user_id = u.id
LEFT JOIN customers c ON e.customer_id = c.id
LEFT JOIN users contact ON e.contact_user_id = contact.id
LEFT JOIN statuses s ON e.status_id = s.id
LEFT JOIN principles p ON e.principle_id = p.id
WHERE e.archived = 0
  AND (e.title LIKE CONCAT('%', ?, '%')
    OR c.name LIKE CONCAT('%', ?, '%')
    OR CONCAT(contact.first_name, ' ', contact.last_name) LIKE CONCAT('%', ?, '%'))
ORDER BY e.id DESC
LIMIT ? OFFSET ?

-- name: UnarchiveEnquiry :exec
UPDATE enquiries SET archived = 0 WHERE id = ?

-- name: UpdateEnquiry :exec
UPDATE enquiries SET
  title = ?, user_id = ?, customer_id = ?, contact_id = ?, contact_user_id = ?, state_id = ?,
  country_id = ?, principle_id = ?, status_id = ?, comments = ?, principle_code = ?, gst = ?,
  billing_address_id = ?, shipping_address_id = ?, posted = ?, submitted = ?
WHERE id = ?

-- name: UpdateEnquiryStatus :exec
UPDATE enquiries SET status_id = ? WHERE id = ?
