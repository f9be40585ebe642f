-- name: CreateAddress :execresult
INSERT INTO addresses (name, address, city, state_id, country_id, customer_id, type, postcode)
VALUES (?, ?, ?, ?, ?, ?, ?, ?)

-- name: DeleteAddress :exec
DELETE FROM addresses WHERE id = ?

-- name: GetAddress :one
SELECT a.id, a.name, a.address, a.city, a.state_id, a.country_id, a.customer_id, a.type, a.postcode
FROM addresses a
WHERE a.id = ?
LIMIT 1

-- Every address of the customer once, also when its state or country is gone.
-- name: GetCustomerAddresses :many
SELECT a.id, a.name, a.address, a.city, a.state_id, a.country_id, a.customer_id, a.type, a.postcode,
  s.name AS state_name, s.shortform AS state_shortform, c.name AS country_name
FROM addresses a
LEFT JOIN states s ON a.state_id = s.id
LEFT JOIN countries c ON a.country_id = c.id
WHERE a.customer_id = ?
ORDER BY a.name

-- name: ListAddresses :many
SELECT a.id, a.name, a.address, a.city, a.state_id, a.country_id, a.customer_id, a.type, a.postcode
FROM addresses a
ORDER BY a.name
LIMIT ? OFFSET ?

-- name: ListAddressesByCustomer :many
SELECT a.id, a.name, a.address, a.city, a.state_id, a.country_id, a.customer_id, a.type, a.postcode
FROM addresses a
WHERE a.customer_id = ?
ORDER BY a.name

-- name: UpdateAddress :exec
UPDATE addresses SET
  name = ?, address = ?, city = ?, state_id = ?, country_id = ?, customer_id = ?, type = ?, postcode = ?
WHERE id = ?
