#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

extern const std::string_view createCountry;
extern const std::string_view deleteCountry;
extern const std::string_view getCountry;
extern const std::string_view listCountries;
extern const std::string_view searchCountriesByName;
extern const std::string_view updateCountry;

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
