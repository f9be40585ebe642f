#pragma once

#include <cstdint>
#include <string>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

struct CreatePrincipleParams {
  std::string Name;
  Nullable<std::string> ShortName;
  std::int32_t Code{};

  static constexpr auto fields() {
    using R = CreatePrincipleParams;
    return std::tuple{field("name", &R::Name), field("short_name", &R::ShortName), field("code", &R::Code)};
  }
};

// The columns of an insert, then the key of the row to change.
struct UpdatePrincipleParams : CreatePrincipleParams {
  std::int32_t ID{};

  static constexpr auto fields() {
    return std::tuple_cat(CreatePrincipleParams::fields(), std::tuple{field("id", &UpdatePrincipleParams::ID)});
  }
};

using ListPrinciplesParams = PageParams;

}  // namespace kel::db
