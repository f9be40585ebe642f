#include "internal/kel/db/principles_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/products_sql.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The principle columns in table order, as every read of a whole principle selects them.
constexpr SqlPiece principleColumns = "id, name, short_name, code";

}  // namespace

const std::string_view createPrinciple = R"(-- name: CreatePrinciple :execresult
INSERT INTO principles (name, short_name, code)
VALUES (?, ?, ?))";

Result<ExecResult> Queries::CreatePrinciple(const Context& ctx, const CreatePrincipleParams& arg) const {
  return rules::execResult(*db, ctx, createPrinciple, arg);
}

const std::string_view getPrinciple = statement<"-- name: GetPrinciple :one\nSELECT " + principleColumns + R"(
FROM principles
WHERE id = ?
LIMIT 1)">;

Result<Principle> Queries::GetPrinciple(const Context& ctx, std::int32_t id) const {
  return rules::one<Principle>(*db, ctx, getPrinciple, id);
}

const std::string_view getPrincipleProducts =
    statement<"-- name: GetPrincipleProducts :many\nSELECT " + productColumns + R"(
FROM products
WHERE principle_id = ?
ORDER BY title)">;

Result<std::vector<Product>> Queries::GetPrincipleProducts(const Context& ctx, std::int32_t principleID) const {
  return rules::many<Product>(*db, ctx, getPrincipleProducts, principleID);
}

// Ties on name fall back to id, so that consecutive pages neither repeat nor skip a row.
const std::string_view listPrinciples = statement<"-- name: ListPrinciples :many\nSELECT " + principleColumns + R"(
FROM principles
ORDER BY name
LIMIT ? OFFSET ?)">;

Result<std::vector<Principle>> Queries::ListPrinciples(const Context& ctx, const ListPrinciplesParams& arg) const {
  return rules::many<Principle>(*db, ctx, listPrinciples, arg);
}

const std::string_view updatePrinciple = R"(-- name: UpdatePrinciple :exec
UPDATE principles
SET name = ?, short_name = ?, code = ?
WHERE id = ?)";

platform::core::Status Queries::UpdatePrinciple(const Context& ctx, const UpdatePrincipleParams& arg) const {
  return rules::exec(*db, ctx, updatePrinciple, arg);
}

}  // namespace kel::db
