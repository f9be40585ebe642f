#include "internal/kel/db/customers_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The columns of customers in table order, read into a Customer.
constexpr SqlPiece customerColumns = R"(id, name, trading_name, abn, created, notes, discount_pricing_policies,
  payment_terms, customer_category_id, url, country_id)";

}  // namespace

const std::string_view createCustomer = R"(-- name: CreateCustomer :execresult
INSERT INTO customers (
  name, trading_name, abn, created, notes, discount_pricing_policies, payment_terms,
  customer_category_id, url, country_id
) VALUES (?, ?, ?, NOW(), ?, ?, ?, ?, ?, ?))";

Result<ExecResult> Queries::CreateCustomer(const Context& ctx, const CreateCustomerParams& arg) const {
  return rules::execResult(*db, ctx, createCustomer, arg);
}

const std::string_view deleteCustomer = R"(-- name: DeleteCustomer :exec
DELETE FROM customers WHERE id = ?)";

platform::core::Status Queries::DeleteCustomer(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteCustomer, id);
}

const std::string_view getCustomer = statement<"-- name: GetCustomer :one\nSELECT " + customerColumns + R"(
FROM customers
WHERE id = ?
LIMIT 1)">;

Result<Customer> Queries::GetCustomer(const Context& ctx, std::int32_t id) const {
  return rules::one<Customer>(*db, ctx, getCustomer, id);
}

// An invalid abn binds NULL, which equals no row, not even a NULL abn.
const std::string_view getCustomerByABN = statement<"-- name: GetCustomerByABN :one\nSELECT " + customerColumns + R"(
FROM customers
WHERE abn = ?
LIMIT 1)">;

Result<Customer> Queries::GetCustomerByABN(const Context& ctx, const Nullable<std::string>& abn) const {
  return rules::one<Customer>(*db, ctx, getCustomerByABN, abn);
}

const std::string_view listCustomers = statement<"-- name: ListCustomers :many\nSELECT " + customerColumns + R"(
FROM customers
ORDER BY name
LIMIT ? OFFSET ?)">;

Result<std::vector<Customer>> Queries::ListCustomers(const Context& ctx, const ListCustomersParams& arg) const {
  return rules::many<Customer>(*db, ctx, listCustomers, arg);
}

const std::string_view searchCustomersByName = statement<"-- name: SearchCustomersByName :many\nSELECT " +
                                                         customerColumns + R"(
FROM customers
WHERE name LIKE CONCAT('%', ?, '%') OR trading_name LIKE CONCAT('%', ?, '%')
ORDER BY name
LIMIT ? OFFSET ?)">;

Result<std::vector<Customer>> Queries::SearchCustomersByName(const Context& ctx,
                                                             const SearchCustomersByNameParams& arg) const {
  return rules::many<Customer>(*db, ctx, searchCustomersByName, arg);
}

const std::string_view updateCustomer = R"(-- name: UpdateCustomer :exec
UPDATE customers SET
  name = ?, trading_name = ?, abn = ?, notes = ?, discount_pricing_policies = ?, payment_terms = ?,
  customer_category_id = ?, url = ?, country_id = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateCustomer(const Context& ctx, const UpdateCustomerParams& arg) const {
  return rules::exec(*db, ctx, updateCustomer, arg);
}

}  // namespace kel::db
