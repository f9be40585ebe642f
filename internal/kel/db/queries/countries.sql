-- name: CreateCountry :execresult
INSERT INTO countries (name)
VALUES (?)

-- name: DeleteCountry :exec
DELETE FROM countries
WHERE id = ?

-- name: GetAllCountries :many
SELECT id, name FROM countries ORDER BY name

-- name: GetCountry :one
SELECT id, name
FROM countries
WHERE id = ?
LIMIT 1

-- name: ListCountries :many
SELECT id, name
FROM countries
ORDER BY name
LIMIT ? OFFSET ?

-- The text goes between two wildcards unescaped, so '%' and '_' in it stay
-- wildcards, and an absent text matches nothing.
-- name: SearchCountriesByName :many
SELECT id, name
FROM countries
WHERE name LIKE CONCAT('%', ?, '%')
ORDER BY name
LIMIT 10

-- name: UpdateCountry :exec
UPDATE countries
SET name = ?
WHERE id = ?
