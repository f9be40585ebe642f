/*
 * Defines the short row and the binds used by the status statements, with fields() fixing the
 * order for both scanning and binding.
 */
#pragma once

#include <cstdint>
#include <string>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

struct GetAllStatusesRow {
  std::int32_t ID{};
  std::string Name;

  static constexpr auto fields() {
    using R = GetAllStatusesRow;
    return std::tuple{field("id", &R::ID), field("name", &R::Name)};
  }
};

struct CreateStatusParams {
  std::string Name;
  Nullable<std::string> Color;

  static constexpr auto fields() {
    using R = CreateStatusParams;
    return std::tuple{field("name", &R::Name), field("color", &R::Color)};
  }
};

// The columns of an insert, then the key of the row to change.
struct UpdateStatusParams : CreateStatusParams {
  std::int32_t ID{};

  // Needed although the base has a list: the inherited one would bind name and color only, without
  // the id that must come third.
  static constexpr auto fields() {
    return std::tuple_cat(CreateStatusParams::fields(), std::tuple{field("id", &UpdateStatusParams::ID)});
  }
};

using ListStatusesParams = PageParams;

}  // namespace kel::db
