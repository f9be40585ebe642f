#pragma once

#include <cstdint>
#include <string>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

// The four measures are decimal numbers carried as their text.
struct CreateBoxParams {
  std::int32_t ShipmentID{};
  std::string Length;
  std::string Width;
  std::string Height;
  std::string Weight;

  static constexpr auto fields() {
    using R = CreateBoxParams;
    return std::tuple{field("shipment_id", &R::ShipmentID), field("length", &R::Length), field("width", &R::Width),
                      field("height", &R::Height), field("weight", &R::Weight)};
  }
};

// A box stays in its shipment: an update changes only its measures.
struct UpdateBoxParams {
  std::string Length;
  std::string Width;
  std::string Height;
  std::string Weight;
  std::int32_t ID{};

  static constexpr auto fields() {
    using R = UpdateBoxParams;
    return std::tuple{field("length", &R::Length), field("width", &R::Width), field("height", &R::Height),
                      field("weight", &R::Weight), field("id", &R::ID)};
  }
};

using ListBoxesParams = PageParams;

}  // namespace kel::db
