/*
 * Defines the binds of the purchase order statements. rules::bindsOf walks a record's fields() and
 * pushes one value per entry, so the order of that list must be the order in which the statement
 * expects its binds. The declaration order of the members and the name strings play no part in
 * binding.
 */
#pragma once

#include <cstdint>
#include <string>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

// The three dates are never NULL; the zero date-time stores the zero date.
struct CreatePurchaseOrderParams {
  // The dates share one type, so swapping two of them in fields() would still compile and bind
  // each in the other's place.
  DateTime IssueDate;
  DateTime DispatchDate;
  DateTime DateArrived;
  std::string Title;
  std::int32_t PrincipleID{};
  std::string PrincipleReference;
  std::int32_t DocumentID{};
  Nullable<std::int32_t> CurrencyID;
  std::string OrderedFrom;
  std::string Description;
  std::string DispatchBy;
  std::string DeliverTo;
  std::string ShippingInstructions;
  std::string JobsText;
  std::string FreightForwarderText;
  // Left alone this binds 0, not NULL; CurrencyID is the only Nullable member here.
  std::int32_t ParentPurchaseOrderID{};

  static constexpr auto fields() {
    using R = CreatePurchaseOrderParams;
    return std::tuple{field("issue_date", &R::IssueDate),
                      field("dispatch_date", &R::DispatchDate),
                      field("date_arrived", &R::DateArrived),
                      field("title", &R::Title),
                      field("principle_id", &R::PrincipleID),
                      field("principle_reference", &R::PrincipleReference),
                      field("document_id", &R::DocumentID),
                      field("currency_id", &R::CurrencyID),
                      field("ordered_from", &R::OrderedFrom),
                      field("description", &R::Description),
                      field("dispatch_by", &R::DispatchBy),
                      field("deliver_to", &R::DeliverTo),
                      field("shipping_instructions", &R::ShippingInstructions),
                      field("jobs_text", &R::JobsText),
                      field("freight_forwarder_text", &R::FreightForwarderText),
                      field("parent_purchase_order_id", &R::ParentPurchaseOrderID)};
  }
};

// The columns of an insert, then the key of the row to change.
struct UpdatePurchaseOrderParams : CreatePurchaseOrderParams {
  std::int32_t ID{};

  // Hides the inherited list. Without it the record would still count as a Record through its base
  // and bind 16 values, leaving out the id; with it the id follows as the 17th.
  static constexpr auto fields() {
    return std::tuple_cat(CreatePurchaseOrderParams::fields(), std::tuple{field("id", &UpdatePurchaseOrderParams::ID)});
  }
};

using ListPurchaseOrdersParams = PageParams;

// All three are 32-bit integers, so the compiler cannot catch a mix-up: {7, 20, 40} binds
// principle 7, limit 20, offset 40, in that order.
struct GetPurchaseOrdersByPrincipleParams {
  std::int32_t PrincipleID{};
  std::int32_t Limit{};
  std::int32_t Offset{};

  static constexpr auto fields() {
    using R = GetPurchaseOrdersByPrincipleParams;
    return std::tuple{field("principle_id", &R::PrincipleID), field("limit", &R::Limit), field("offset", &R::Offset)};
  }
};

using SearchPurchaseOrdersByTitleParams = SearchPageParams;

}  // namespace kel::db
