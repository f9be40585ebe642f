#pragma once

#include <cstdint>
#include <string>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

struct CreateStateParams {
  std::string Name;
  Nullable<std::string> Shortform;
  Nullable<std::string> Enqform;

  static constexpr auto fields() {
    using R = CreateStateParams;
    return std::tuple{field("name", &R::Name), field("shortform", &R::Shortform), field("enqform", &R::Enqform)};
  }
};

// The columns of an insert, then the key of the row to change.
struct UpdateStateParams : CreateStateParams {
  std::int32_t ID{};

  static constexpr auto fields() {
    return std::tuple_cat(CreateStateParams::fields(), std::tuple{field("id", &UpdateStateParams::ID)});
  }
};

using ListStatesParams = PageParams;

}  // namespace kel::db
