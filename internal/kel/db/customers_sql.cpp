/*
 * Runs the customer statements through the rules helpers, each picked by its compile-time name.
 * Reads return Customer rows, the insert an ExecResult, and update and delete only a Status.
 */
#include "internal/kel/db/customers_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreateCustomer(const Context& ctx, const CreateCustomerParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreateCustomer">, arg);
}

platform::core::Status Queries::DeleteCustomer(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteCustomer">, id);
}

Result<Customer> Queries::GetCustomer(const Context& ctx, std::int32_t id) const {
  return rules::one<Customer>(*db, ctx, sql<"GetCustomer">, id);
}

// The abn may be null and is passed on untested, so the statement decides what a null matches. The
// result has room for a single customer.
Result<Customer> Queries::GetCustomerByABN(const Context& ctx, const Nullable<std::string>& abn) const {
  return rules::one<Customer>(*db, ctx, sql<"GetCustomerByABN">, abn);
}

Result<std::vector<Customer>> Queries::ListCustomers(const Context& ctx, const ListCustomersParams& arg) const {
  return rules::many<Customer>(*db, ctx, sql<"ListCustomers">, arg);
}

// The two search texts, limit and offset travel together in arg, so unlike the country search this
// one is paged by the caller.
Result<std::vector<Customer>> Queries::SearchCustomersByName(const Context& ctx,
                                                             const SearchCustomersByNameParams& arg) const {
  return rules::many<Customer>(*db, ctx, sql<"SearchCustomersByName">, arg);
}

platform::core::Status Queries::UpdateCustomer(const Context& ctx, const UpdateCustomerParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateCustomer">, arg);
}

}  // namespace kel::db
