/*
 * Runs the address statements. Each method picks its SQL by name at compile time and hands it,
 * with the database, the context and its arguments, to a helper in rules that fixes the shape of
 * the result: an ExecResult for the insert, a bare Status for update and delete, one row or a
 * vector for reads. The methods share only db, which must be set before a call.
 */
#include "internal/kel/db/addresses_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/statements.hpp"

namespace kel::db {

Result<ExecResult> Queries::CreateAddress(const Context& ctx, const CreateAddressParams& arg) const {
  return rules::execResult(*db, ctx, sql<"CreateAddress">, arg);
}

platform::core::Status Queries::DeleteAddress(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, sql<"DeleteAddress">, id);
}

Result<Address> Queries::GetAddress(const Context& ctx, std::int32_t id) const {
  return rules::one<Address>(*db, ctx, sql<"GetAddress">, id);
}

Result<std::vector<GetCustomerAddressesRow>> Queries::GetCustomerAddresses(const Context& ctx,
                                                                           std::int32_t customerID) const {
  return rules::many<GetCustomerAddressesRow>(*db, ctx, sql<"GetCustomerAddresses">, customerID);
}

Result<std::vector<Address>> Queries::ListAddresses(const Context& ctx, const ListAddressesParams& arg) const {
  return rules::many<Address>(*db, ctx, sql<"ListAddresses">, arg);
}

// Takes the same key as GetCustomerAddresses but returns plain Address rows, without state and
// country names.
Result<std::vector<Address>> Queries::ListAddressesByCustomer(const Context& ctx, std::int32_t customerID) const {
  return rules::many<Address>(*db, ctx, sql<"ListAddressesByCustomer">, customerID);
}

platform::core::Status Queries::UpdateAddress(const Context& ctx, const UpdateAddressParams& arg) const {
  return rules::exec(*db, ctx, sql<"UpdateAddress">, arg);
}

}  // namespace kel::db
