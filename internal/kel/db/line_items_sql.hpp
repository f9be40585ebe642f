#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

// Every column of a line but its key. Prices stay text both ways, and an
// invalid price stores NULL.
struct CreateLineItemParams {
  std::string ItemNumber;
  bool Option{};
  std::string Quantity;
  std::string Title;
  std::string Description;
  std::int32_t DocumentID{};
  Nullable<std::int32_t> ProductID;
  bool HasTextPrices{};
  std::int8_t HasPrice{};
  Nullable<std::string> UnitPriceString;
  Nullable<std::string> GrossPriceString;
  Nullable<std::int32_t> CostingID;
  Nullable<std::string> GrossUnitPrice;
  Nullable<std::string> NetUnitPrice;
  Nullable<std::string> DiscountPercent;
  Nullable<std::string> DiscountAmountUnit;
  Nullable<std::string> DiscountAmountTotal;
  Nullable<std::string> GrossPrice;
  Nullable<std::string> NetPrice;

  static constexpr auto fields() {
    using R = CreateLineItemParams;
    return std::tuple{field("item_number", &R::ItemNumber),
                      field("option", &R::Option),
                      field("quantity", &R::Quantity),
                      field("title", &R::Title),
                      field("description", &R::Description),
                      field("document_id", &R::DocumentID),
                      field("product_id", &R::ProductID),
                      field("has_text_prices", &R::HasTextPrices),
                      field("has_price", &R::HasPrice),
                      field("unit_price_string", &R::UnitPriceString),
                      field("gross_price_string", &R::GrossPriceString),
                      field("costing_id", &R::CostingID),
                      field("gross_unit_price", &R::GrossUnitPrice),
                      field("net_unit_price", &R::NetUnitPrice),
                      field("discount_percent", &R::DiscountPercent),
                      field("discount_amount_unit", &R::DiscountAmountUnit),
                      field("discount_amount_total", &R::DiscountAmountTotal),
                      field("gross_price", &R::GrossPrice),
                      field("net_price", &R::NetPrice)};
  }
};

// A line with its product's title and model number, both invalid when the
// line has no product or its product is gone.
struct GetLineItemsTableRow : LineItem {
  Nullable<std::string> ProductTitle;
  Nullable<std::string> ModelNumber;

  static constexpr auto fields() {
    using R = GetLineItemsTableRow;
    return std::tuple_cat(LineItem::fields(), std::tuple{field("product_title", &R::ProductTitle),
                                                         field("model_number", &R::ModelNumber)});
  }
};

using ListLineItemsParams = PageParams;

// The columns of an insert, then the key of the line to change; a line can
// move to another document this way.
struct UpdateLineItemParams : CreateLineItemParams {
  std::int32_t ID{};

  static constexpr auto fields() {
    return std::tuple_cat(CreateLineItemParams::fields(), std::tuple{field("id", &UpdateLineItemParams::ID)});
  }
};

// The four computed prices only; the discounts and price texts stay.
struct UpdateLineItemPricesParams {
  Nullable<std::string> GrossUnitPrice;
  Nullable<std::string> NetUnitPrice;
  Nullable<std::string> GrossPrice;
  Nullable<std::string> NetPrice;
  std::int32_t ID{};

  static constexpr auto fields() {
    using R = UpdateLineItemPricesParams;
    return std::tuple{field("gross_unit_price", &R::GrossUnitPrice), field("net_unit_price", &R::NetUnitPrice),
                      field("gross_price", &R::GrossPrice), field("net_price", &R::NetPrice), field("id", &R::ID)};
  }
};

}  // namespace kel::db
