#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

extern const std::string_view createStatus;
extern const std::string_view deleteStatus;
extern const std::string_view getStatus;
extern const std::string_view listStatuses;
extern const std::string_view updateStatus;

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

  static constexpr auto fields() {
    return std::tuple_cat(CreateStatusParams::fields(), std::tuple{field("id", &UpdateStatusParams::ID)});
  }
};

using ListStatusesParams = PageParams;

}  // namespace kel::db
