/*
 * Runs the principle queries of Queries by passing a named statement and its arguments to a rules
 * helper and returning the outcome as it comes. Reads fill Principle records, except that
 * GetPrincipleProducts fills Product records.
 */
#include "internal/kel/db/principles_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/products_sql.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreatePrinciple(const Context& ctx, const CreatePrincipleParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreatePrinciple">, arg);
}

// Takes no limit, so the whole result lands in one vector; ListPrinciples is the paged way to
// read.
Result<std::vector<Principle>> Queries::GetAllPrinciples(const Context& ctx) const {
  return rules::many<Principle>(*db, ctx, sql<"GetAllPrinciples">);
}

Result<Principle> Queries::GetPrinciple(const Context& ctx, std::int32_t id) const {
  return rules::one<Principle>(*db, ctx, sql<"GetPrinciple">, id);
}

Result<std::vector<Product>> Queries::GetPrincipleProducts(const Context& ctx, std::int32_t principleID) const {
  return rules::many<Product>(*db, ctx, sql<"GetPrincipleProducts">, principleID);
}

Result<std::vector<Principle>> Queries::ListPrinciples(const Context& ctx, const ListPrinciplesParams& arg) const {
  return rules::many<Principle>(*db, ctx, sql<"ListPrinciples">, arg);
}

// arg holds name, short_name and code, then the id of the row to change.
platform::core::Status Queries::UpdatePrinciple(const Context& ctx, const UpdatePrincipleParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdatePrinciple">, arg);
}

}  // namespace kel::db
