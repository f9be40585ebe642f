#pragma once

#include <cstdint>
#include <tuple>

#include "internal/kel/db/record.hpp"
#include "platform/core/value.hpp"

namespace kel::db {

// One page of a list: at most Limit rows after skipping Offset rows. Every
// unfiltered list takes this record under its own ...Params name.
struct PageParams {
  std::int32_t Limit{};
  std::int32_t Offset{};

  static constexpr auto fields() {
    using R = PageParams;
    return std::tuple{field("limit", &R::Limit), field("offset", &R::Offset)};
  }
};

// One page of a text search. CONCAT is the bare text; the statement puts it
// between two '%' wildcards, so a '%' or '_' inside it keeps its meaning, and
// an absent value matches nothing.
struct SearchPageParams {
  platform::core::Value CONCAT;
  std::int32_t Limit{};
  std::int32_t Offset{};

  static constexpr auto fields() {
    using R = SearchPageParams;
    return std::tuple{field("CONCAT", &R::CONCAT), field("limit", &R::Limit), field("offset", &R::Offset)};
  }
};

}  // namespace kel::db
