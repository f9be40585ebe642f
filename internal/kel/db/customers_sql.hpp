#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

// Every column but the key and created, which the database clock sets on
// insert and no update changes.
struct CreateCustomerParams {
  std::string Name;
  std::string TradingName;
  Nullable<std::string> Abn;
  std::string Notes;
  std::string DiscountPricingPolicies;
  std::string PaymentTerms;
  std::int32_t CustomerCategoryID{};
  std::string Url;
  std::int32_t CountryID{};

  static constexpr auto fields() {
    using R = CreateCustomerParams;
    return std::tuple{field("name", &R::Name),
                      field("trading_name", &R::TradingName),
                      field("abn", &R::Abn),
                      field("notes", &R::Notes),
                      field("discount_pricing_policies", &R::DiscountPricingPolicies),
                      field("payment_terms", &R::PaymentTerms),
                      field("customer_category_id", &R::CustomerCategoryID),
                      field("url", &R::Url),
                      field("country_id", &R::CountryID)};
  }
};

using ListCustomersParams = PageParams;

// The bare search texts for the name and for the trading name. They are not
// escaped, so % and _ keep their LIKE meaning; an absent one matches nothing
// on its side.
struct SearchCustomersByNameParams {
  platform::core::Value CONCAT;
  platform::core::Value CONCAT_2;
  std::int32_t Limit{};
  std::int32_t Offset{};

  static constexpr auto fields() {
    using R = SearchCustomersByNameParams;
    return std::tuple{field("CONCAT", &R::CONCAT), field("CONCAT_2", &R::CONCAT_2), field("limit", &R::Limit),
                      field("offset", &R::Offset)};
  }
};

// The columns of an insert, then the key of the customer to change.
struct UpdateCustomerParams : CreateCustomerParams {
  std::int32_t ID{};

  static constexpr auto fields() {
    return std::tuple_cat(CreateCustomerParams::fields(), std::tuple{field("id", &UpdateCustomerParams::ID)});
  }
};

}  // namespace kel::db
