/*
 * Runs the product queries of Queries: each method forwards its arguments with a named statement
 * to a rules helper and adds no checks of its own. Reads come back as Product records, singly
 * through one or as a vector through many, while writes report a Status or, for an insert, an
 * ExecResult.
 */
#include "internal/kel/db/products_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreateProduct(const Context& ctx, const CreateProductParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreateProduct">, arg);
}

platform::core::Status Queries::DeleteProduct(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteProduct">, id);
}

Result<Product> Queries::GetProduct(const Context& ctx, std::int32_t id) const {
  return rules::one<Product>(*db, ctx, sql<"GetProduct">, id);
}

Result<Product> Queries::GetProductByItemCode(const Context& ctx, const std::string& itemCode) const {
  return rules::one<Product>(*db, ctx, sql<"GetProductByItemCode">, itemCode);
}

Result<std::vector<Product>> Queries::GetProductsByCategory(const Context& ctx,
                                                            const GetProductsByCategoryParams& arg) const {
  return rules::many<Product>(*db, ctx, sql<"GetProductsByCategory">, arg);
}

Result<std::vector<Product>> Queries::ListProducts(const Context& ctx, const ListProductsParams& arg) const {
  return rules::many<Product>(*db, ctx, sql<"ListProducts">, arg);
}

// The search text acts as a pattern: "a_c" is matched as "%a_c%", so a title containing "abc" is
// found as well. Callers who want a literal '_' or '%' have to deal with that before the call.
Result<std::vector<Product>> Queries::SearchProductsByTitle(const Context& ctx,
                                                            const SearchProductsByTitleParams& arg) const {
  return rules::many<Product>(*db, ctx, sql<"SearchProductsByTitle">, arg);
}

platform::core::Status Queries::UpdateProduct(const Context& ctx, const UpdateProductParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateProduct">, arg);
}

}  // namespace kel::db
