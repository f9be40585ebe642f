#include "internal/kel/db/products_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

const std::string_view createProduct = R"(-- name: CreateProduct :execresult
INSERT INTO products (
  principle_id, product_category_id, title, description, model_number, model_number_format,
  notes, stock, item_code, item_description
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

Result<ExecResult> Queries::CreateProduct(const Context& ctx, const CreateProductParams& arg) const {
  return rules::execResult(*db, ctx, createProduct, arg);
}

const std::string_view deleteProduct = R"(-- name: DeleteProduct :exec
DELETE FROM products
WHERE id = ?)";

platform::core::Status Queries::DeleteProduct(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteProduct, id);
}

const std::string_view getProduct = statement<"-- name: GetProduct :one\nSELECT " + productColumns + R"(
FROM products
WHERE id = ?
LIMIT 1)">;

Result<Product> Queries::GetProduct(const Context& ctx, std::int32_t id) const {
  return rules::one<Product>(*db, ctx, getProduct, id);
}

const std::string_view getProductByItemCode =
    statement<"-- name: GetProductByItemCode :one\nSELECT " + productColumns + R"(
FROM products
WHERE item_code = ?
LIMIT 1)">;

Result<Product> Queries::GetProductByItemCode(const Context& ctx, const std::string& itemCode) const {
  return rules::one<Product>(*db, ctx, getProductByItemCode, itemCode);
}

const std::string_view getProductsByCategory =
    statement<"-- name: GetProductsByCategory :many\nSELECT " + productColumns + R"(
FROM products
WHERE product_category_id = ?
ORDER BY title
LIMIT ? OFFSET ?)">;

Result<std::vector<Product>> Queries::GetProductsByCategory(const Context& ctx,
                                                            const GetProductsByCategoryParams& arg) const {
  return rules::many<Product>(*db, ctx, getProductsByCategory, arg);
}

const std::string_view listProducts = statement<"-- name: ListProducts :many\nSELECT " + productColumns + R"(
FROM products
ORDER BY title
LIMIT ? OFFSET ?)">;

Result<std::vector<Product>> Queries::ListProducts(const Context& ctx, const ListProductsParams& arg) const {
  return rules::many<Product>(*db, ctx, listProducts, arg);
}

const std::string_view searchProductsByTitle =
    statement<"-- name: SearchProductsByTitle :many\nSELECT " + productColumns + R"(
FROM products
WHERE title LIKE CONCAT('%', ?, '%')
ORDER BY title
LIMIT ? OFFSET ?)">;

Result<std::vector<Product>> Queries::SearchProductsByTitle(const Context& ctx,
                                                            const SearchProductsByTitleParams& arg) const {
  return rules::many<Product>(*db, ctx, searchProductsByTitle, arg);
}

const std::string_view updateProduct = R"(-- name: UpdateProduct :exec
UPDATE products
SET principle_id = ?, product_category_id = ?, title = ?, description = ?, model_number = ?,
  model_number_format = ?, notes = ?, stock = ?, item_code = ?, item_description = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateProduct(const Context& ctx, const UpdateProductParams& arg) const {
  return rules::exec(*db, ctx, updateProduct, arg);
}

}  // namespace kel::db
