#include "internal/kel/db/addresses_sql.hpp"

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "internal/kel/db/sql_text.hpp"

namespace kel::db {

namespace {

// The columns of addresses in table order, read into an Address.
constexpr SqlPiece addressColumns =
    "a.id, a.name, a.address, a.city, a.state_id, a.country_id, a.customer_id, a.type, a.postcode";

}  // namespace

const std::string_view createAddress = R"(-- name: CreateAddress :execresult
INSERT INTO addresses (name, address, city, state_id, country_id, customer_id, type, postcode)
VALUES (?, ?, ?, ?, ?, ?, ?, ?))";

Result<ExecResult> Queries::CreateAddress(const Context& ctx, const CreateAddressParams& arg) const {
  return rules::execResult(*db, ctx, createAddress, arg);
}

const std::string_view deleteAddress = R"(-- name: DeleteAddress :exec
DELETE FROM addresses WHERE id = ?)";

platform::core::Status Queries::DeleteAddress(const Context& ctx, std::int32_t id) const {
  return rules::exec(*db, ctx, deleteAddress, id);
}

const std::string_view getAddress = statement<"-- name: GetAddress :one\nSELECT " + addressColumns + R"(
FROM addresses a
WHERE a.id = ?
LIMIT 1)">;

Result<Address> Queries::GetAddress(const Context& ctx, std::int32_t id) const {
  return rules::one<Address>(*db, ctx, getAddress, id);
}

// Every address of the customer once, also when its state or country is gone.
const std::string_view getCustomerAddresses = statement<"-- name: GetCustomerAddresses :many\nSELECT " +
                                                        addressColumns + R"(,
  s.name AS state_name, s.shortform AS state_shortform, c.name AS country_name
FROM addresses a
LEFT JOIN states s ON a.state_id = s.id
LEFT JOIN countries c ON a.country_id = c.id
WHERE a.customer_id = ?
ORDER BY a.name)">;

Result<std::vector<GetCustomerAddressesRow>> Queries::GetCustomerAddresses(const Context& ctx,
                                                                           std::int32_t customerID) const {
  return rules::many<GetCustomerAddressesRow>(*db, ctx, getCustomerAddresses, customerID);
}

const std::string_view listAddresses = statement<"-- name: ListAddresses :many\nSELECT " + addressColumns + R"(
FROM addresses a
ORDER BY a.name
LIMIT ? OFFSET ?)">;

Result<std::vector<Address>> Queries::ListAddresses(const Context& ctx, const ListAddressesParams& arg) const {
  return rules::many<Address>(*db, ctx, listAddresses, arg);
}

const std::string_view listAddressesByCustomer = statement<"-- name: ListAddressesByCustomer :many\nSELECT " +
                                                           addressColumns + R"(
FROM addresses a
WHERE a.customer_id = ?
ORDER BY a.name)">;

Result<std::vector<Address>> Queries::ListAddressesByCustomer(const Context& ctx, std::int32_t customerID) const {
  return rules::many<Address>(*db, ctx, listAddressesByCustomer, customerID);
}

const std::string_view updateAddress = R"(-- name: UpdateAddress :exec
UPDATE addresses SET
  name = ?, address = ?, city = ?, state_id = ?, country_id = ?, customer_id = ?, type = ?, postcode = ?
WHERE id = ?)";

platform::core::Status Queries::UpdateAddress(const Context& ctx, const UpdateAddressParams& arg) const {
  return rules::exec(*db, ctx, updateAddress, arg);
}

}  // namespace kel::db
