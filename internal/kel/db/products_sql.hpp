/*
 * Defines the argument records for the product queries. Each one names its columns through
 * fields(), and the update record extends the insert record so that both share one column list.
 * The plain list and the title search reuse the common paging records under local names.
 */
#pragma once

#include <cstdint>
#include <string>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

// Has no ID member, since the key is not among the values an insert passes.
struct CreateProductParams {
  std::int32_t PrincipleID{};
  std::int32_t ProductCategoryID{};
  std::string Title;
  std::string Description;
  Nullable<std::string> ModelNumber;
  Nullable<std::string> ModelNumberFormat;
  Nullable<std::string> Notes;
  bool Stock{};
  std::string ItemCode;
  std::string ItemDescription;

  static constexpr auto fields() {
    using R = CreateProductParams;
    return std::tuple{field("principle_id", &R::PrincipleID),
                      field("product_category_id", &R::ProductCategoryID),
                      field("title", &R::Title),
                      field("description", &R::Description),
                      field("model_number", &R::ModelNumber),
                      field("model_number_format", &R::ModelNumberFormat),
                      field("notes", &R::Notes),
                      field("stock", &R::Stock),
                      field("item_code", &R::ItemCode),
                      field("item_description", &R::ItemDescription)};
  }
};

// The columns of an insert, then the key of the row to change.
struct UpdateProductParams : CreateProductParams {
  std::int32_t ID{};

  static constexpr auto fields() {
    // Puts id eleventh, after the ten insert columns. The class name before fields() is needed, as
    // the bare name would mean this function itself. There is no way to leave a column out, so
    // fill in the current values of those that should stay.
    return std::tuple_cat(CreateProductParams::fields(), std::tuple{field("id", &UpdateProductParams::ID)});
  }
};

using ListProductsParams = PageParams;

struct GetProductsByCategoryParams {
  std::int32_t ProductCategoryID{};
  std::int32_t Limit{};
  // Rows to skip, not a page number: with Limit 20, the third page needs Offset 40.
  std::int32_t Offset{};

  static constexpr auto fields() {
    using R = GetProductsByCategoryParams;
    return std::tuple{field("product_category_id", &R::ProductCategoryID), field("limit", &R::Limit),
                      field("offset", &R::Offset)};
  }
};

using SearchProductsByTitleParams = SearchPageParams;

}  // namespace kel::db
