#include "internal/kel/db/countries_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The country columns in table order, as every read of a whole country selects them.
constexpr SqlPiece countryColumns = "id, name";

}  // namespace

const std::string_view createCountry = R"(-- name: CreateCountry :execresult
INSERT INTO countries (name)
VALUES (?))";

Result<ExecResult> Queries::CreateCountry(const Context& ctx, const std::string& name) const {
  return rules::execResult(*db, ctx, createCountry, name);
}

const std::string_view deleteCountry = R"(-- name: DeleteCountry :exec
DELETE FROM countries
WHERE id = ?)";

platform::core::Status Queries::DeleteCountry(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteCountry, id);
}

const std::string_view getCountry = statement<"-- name: GetCountry :one\nSELECT " + countryColumns + R"(
FROM countries
WHERE id = ?
LIMIT 1)">;

Result<Country> Queries::GetCountry(const Context& ctx, std::int32_t id) const {
  return rules::one<Country>(*db, ctx, getCountry, id);
}

const std::string_view listCountries = statement<"-- name: ListCountries :many\nSELECT " + countryColumns + R"(
FROM countries
ORDER BY name
LIMIT ? OFFSET ?)">;

Result<std::vector<Country>> Queries::ListCountries(const Context& ctx, const ListCountriesParams& arg) const {
  return rules::many<Country>(*db, ctx, listCountries, arg);
}

// The text goes between two wildcards unescaped, so '%' and '_' in it stay
// wildcards, and an absent text matches nothing.
const std::string_view searchCountriesByName =
    statement<"-- name: SearchCountriesByName :many\nSELECT " + countryColumns + R"(
FROM countries
WHERE name LIKE CONCAT('%', ?, '%')
ORDER BY name
LIMIT 10)">;

Result<std::vector<Country>> Queries::SearchCountriesByName(const Context& ctx,
                                                            const platform::core::Value& concat) const {
  return rules::many<Country>(*db, ctx, searchCountriesByName, concat);
}

const std::string_view updateCountry = R"(-- name: UpdateCountry :exec
UPDATE countries
SET name = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateCountry(const Context& ctx, const UpdateCountryParams& arg) const {
  return rules::exec(*db, ctx, updateCountry, arg);
}

}  // namespace kel::db
