/*
 * Pairs the columns of a country update with their members, id last, and gives the country list
 * the shared page arguments.
 */
#pragma once

#include <cstdint>
#include <string>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

struct UpdateCountryParams {
  std::string Name;
  std::int32_t ID{};

  static constexpr auto fields() {
    using R = UpdateCountryParams;
    return std::tuple{field("name", &R::Name), field("id", &R::ID)};
  }
};

using ListCountriesParams = PageParams;

}  // namespace kel::db
