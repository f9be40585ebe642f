#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

// Every column of an address but its key.
struct CreateAddressParams {
  std::string Name;
  std::string Address;
  std::string City;
  std::int32_t StateID{};
  std::int32_t CountryID{};
  std::int32_t CustomerID{};
  std::string Type;
  std::string Postcode;

  static constexpr auto fields() {
    using R = CreateAddressParams;
    return std::tuple{field("name", &R::Name),           field("address", &R::Address),
                      field("city", &R::City),           field("state_id", &R::StateID),
                      field("country_id", &R::CountryID), field("customer_id", &R::CustomerID),
                      field("type", &R::Type),           field("postcode", &R::Postcode)};
  }
};

// An address with the names of its state and country, each invalid when its
// row is missing.
struct GetCustomerAddressesRow : kel::db::Address {
  Nullable<std::string> StateName;
  Nullable<std::string> StateShortform;
  Nullable<std::string> CountryName;

  static constexpr auto fields() {
    using R = GetCustomerAddressesRow;
    return std::tuple_cat(kel::db::Address::fields(),
                          std::tuple{field("state_name", &R::StateName), field("state_shortform", &R::StateShortform),
                                     field("country_name", &R::CountryName)});
  }
};

using ListAddressesParams = PageParams;

// The columns of an insert, then the key; an address can move to another
// customer this way.
struct UpdateAddressParams : CreateAddressParams {
  std::int32_t ID{};

  static constexpr auto fields() {
    return std::tuple_cat(CreateAddressParams::fields(), std::tuple{field("id", &UpdateAddressParams::ID)});
  }
};

}  // namespace kel::db
