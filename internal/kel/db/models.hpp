/*
 * Declares plain data records whose members mirror database columns, together with the map that
 * ties the two. Each record's static fields() pairs a column name with a pointer to the member
 * that holds it, so generic code can walk a record without knowing its members. Other headers
 * build on these lists: GetLineItemsTableRow, for one, appends two columns to LineItem::fields().
 * DocumentsType and UsersType wrap text columns and convert through Scan on the way in and toValue
 * on the way out. A new column needs both a member and an entry in fields(), since nothing links
 * them automatically.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/kel/db/record.hpp"
#include "platform/core/datetime.hpp"
#include "platform/core/error.hpp"
#include "platform/core/nullable.hpp"
#include "platform/core/value.hpp"

// The model records (one whole row of a table, fields in column order) and
// the two text enumerations of the sales database.
namespace kel::db {

using platform::core::DateTime;
using platform::core::Nullable;

// The kind of a document, as documents.type holds it. Reading takes any text
// as it stands: the display queries have a branch for unknown kinds.
struct DocumentsType {
  // Holds whatever text was read, so it may match none of the constants below; a default-made
  // DocumentsType holds empty text.
  std::string value;

  // Tries src as text first, then as bytes. For another kind it returns a failure that names
  // DocumentsType and the kind delivered, and value keeps what it held before, so check the Status
  // before using value.
  platform::core::Status Scan(const platform::core::Value& src);
  // Hands the text back without checking it against the known kinds, so an unknown one such as
  // "memo" survives a read and a write unchanged.
  platform::core::Value toValue() const { return platform::core::Value(value); }
  // Compares the text exactly, case included: "Quote" does not equal DocumentsTypeQuote.
  bool operator==(const DocumentsType&) const = default;
};

// The braces fill value directly, as the struct has no constructor. These spellings are the stored
// form, so changing one would stop it matching rows already written.
inline const DocumentsType DocumentsTypeQuote{"quote"};
inline const DocumentsType DocumentsTypeInvoice{"invoice"};
inline const DocumentsType DocumentsTypePurchaseOrder{"purchaseOrder"};
inline const DocumentsType DocumentsTypeOrderAck{"orderAck"};
inline const DocumentsType DocumentsTypePackingList{"packingList"};

// The kind of a user, as users.type holds it: the office's own staff or a
// customer's contact person.
struct UsersType {
  std::string value;

  // Shares scanText with DocumentsType, so text and bytes are both taken and a failure leaves
  // value as it was; the message names UsersType instead.
  platform::core::Status Scan(const platform::core::Value& src);
  platform::core::Value toValue() const { return platform::core::Value(value); }
  bool operator==(const UsersType&) const = default;
};

// An unfamiliar value equals neither constant, so code that tests for one must not assume the
// other when the test fails.
inline const UsersType UsersTypeUser{"user"};
inline const UsersType UsersTypeContact{"contact"};

struct Address {
  // The empty braces start the number at 0; without them a record declared with no initializer
  // would hold an indeterminate value.
  std::int32_t ID{};
  std::string Name;
  // Shares its name with the struct, which C++ allows only while the struct declares no
  // constructor, so adding one here would not compile.
  std::string Address;
  std::string City;
  std::int32_t StateID{};
  std::int32_t CountryID{};
  std::int32_t CustomerID{};
  std::string Type;
  std::string Postcode;

  // Inside the struct the plain name Address finds the text member, so the alias R has to say
  // struct Address to reach the type.
  static constexpr auto fields() {
    using R = struct Address;
    return std::tuple{field("id", &R::ID), field("name", &R::Name), field("address", &R::Address),
                      field("city", &R::City), field("state_id", &R::StateID), field("country_id", &R::CountryID),
                      field("customer_id", &R::CustomerID), field("type", &R::Type), field("postcode", &R::Postcode)};
  }
};

struct Attachment {
  std::int32_t ID{};
  std::int32_t PrincipleID{};
  DateTime Created;
  DateTime Modified;
  std::string Name;
  std::string Filename;
  std::string File;
  std::string Type;
  // A signed 32-bit number, so it tops out at 2,147,483,647.
  std::int32_t Size{};
  std::string Description;
  bool Archived{};

  static constexpr auto fields() {
    using R = Attachment;
    return std::tuple{field("id", &R::ID),           field("principle_id", &R::PrincipleID),
                      field("created", &R::Created), field("modified", &R::Modified),
                      field("name", &R::Name),       field("filename", &R::Filename),
                      field("file", &R::File),       field("type", &R::Type),
                      field("size", &R::Size),       field("description", &R::Description),
                      field("archived", &R::Archived)};
  }
};

struct Box {
  std::int32_t ID{};
  std::int32_t ShipmentID{};
  // The three dimensions and the weight are text, so they have to be converted before adding or
  // comparing them: as strings, "10" sorts before "9".
  std::string Length;
  std::string Width;
  std::string Height;
  std::string Weight;

  static constexpr auto fields() {
    using R = Box;
    return std::tuple{field("id", &R::ID),         field("shipment_id", &R::ShipmentID), field("length", &R::Length),
                      field("width", &R::Width),   field("height", &R::Height),          field("weight", &R::Weight)};
  }
};

struct Country {
  std::int32_t ID{};
  std::string Name;

  // Static and constexpr, so the list can be had from the type alone, before a Country exists to
  // be filled.
  static constexpr auto fields() {
    using R = Country;
    return std::tuple{field("id", &R::ID), field("name", &R::Name)};
  }
};

struct Customer {
  std::int32_t ID{};
  std::string Name;
  std::string TradingName;
  // The one Nullable column of this record: an absent value and an empty text are different states
  // here, whereas Notes or Url can be no more than empty.
  Nullable<std::string> Abn;
  DateTime Created;
  std::string Notes;
  std::string DiscountPricingPolicies;
  std::string PaymentTerms;
  std::int32_t CustomerCategoryID{};
  std::string Url;
  std::int32_t CountryID{};

  static constexpr auto fields() {
    using R = Customer;
    return std::tuple{field("id", &R::ID),
                      field("name", &R::Name),
                      field("trading_name", &R::TradingName),
                      field("abn", &R::Abn),
                      field("created", &R::Created),
                      field("notes", &R::Notes),
                      field("discount_pricing_policies", &R::DiscountPricingPolicies),
                      field("payment_terms", &R::PaymentTerms),
                      field("customer_category_id", &R::CustomerCategoryID),
                      field("url", &R::Url),
                      field("country_id", &R::CountryID)};
  }
};

struct Document {
  std::int32_t ID{};
  // Starts as empty text, which equals none of the five DocumentsType constants, so a Document
  // built by hand needs its Type set.
  DocumentsType Type;
  DateTime Created;
  std::int32_t UserID{};
  std::int32_t DocPageCount{};
  std::string KelReference;
  std::string PdfFilename;
  DateTime PdfCreatedAt;
  // A plain integer, as is EmailSentByUserID, so the record can't mark the user as absent the way
  // it can for BillTo; a default-made Document holds 0 in both.
  std::int32_t PdfCreatedByUserID{};
  Nullable<std::string> ShippingDetails;
  std::int32_t Revision{};
  // Absent and empty are separate states here and in ShipTo, so test for validity before reading
  // the text.
  Nullable<std::string> BillTo;
  Nullable<std::string> ShipTo;
  DateTime EmailSentAt;
  std::int32_t EmailSentByUserID{};

  static constexpr auto fields() {
    using R = Document;
    return std::tuple{field("id", &R::ID),
                      field("type", &R::Type),
                      field("created", &R::Created),
                      field("user_id", &R::UserID),
                      field("doc_page_count", &R::DocPageCount),
                      field("kel_reference", &R::KelReference),
                      field("pdf_filename", &R::PdfFilename),
                      field("pdf_created_at", &R::PdfCreatedAt),
                      field("pdf_created_by_user_id", &R::PdfCreatedByUserID),
                      field("shipping_details", &R::ShippingDetails),
                      field("revision", &R::Revision),
                      field("bill_to", &R::BillTo),
                      field("ship_to", &R::ShipTo),
                      field("email_sent_at", &R::EmailSentAt),
                      field("email_sent_by_user_id", &R::EmailSentByUserID)};
  }
};

// CreateLineItemParams carries the same columns in the same order apart from id, so a column added
// here has to be added there too if inserts are to set it.
struct LineItem {
  std::int32_t ID{};
  std::string ItemNumber;
  bool Option{};
  std::string Quantity;
  std::string Title;
  std::string Description;
  std::int32_t DocumentID{};
  Nullable<std::int32_t> ProductID;
  bool HasTextPrices{};
  // An eight-bit integer, not a bool like HasTextPrices, so it can hold values other than 0 and 1,
  // and "equals 1" is not the same test as "is not 0".
  std::int8_t HasPrice{};
  Nullable<std::string> UnitPriceString;
  Nullable<std::string> GrossPriceString;
  Nullable<std::int32_t> CostingID;
  // As text the digits stay as delivered: "0.10" keeps its last zero, which a double would drop.
  // This one, NetUnitPrice, GrossPrice and NetPrice are the four that UpdateLineItemPricesParams
  // carries.
  Nullable<std::string> GrossUnitPrice;
  Nullable<std::string> NetUnitPrice;
  Nullable<std::string> DiscountPercent;
  Nullable<std::string> DiscountAmountUnit;
  Nullable<std::string> DiscountAmountTotal;
  Nullable<std::string> GrossPrice;
  Nullable<std::string> NetPrice;

  // Twenty entries, id first. GetLineItemsTableRow joins product_title and model_number on as
  // numbers 21 and 22, so an entry added here moves those two back.
  static constexpr auto fields() {
    using R = LineItem;
    return std::tuple{field("id", &R::ID),
                      field("item_number", &R::ItemNumber),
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

struct Principle {
  std::int32_t ID{};
  std::string Name;
  // Nullable here and in CreatePrincipleParams, so a missing short name can be passed as absent
  // instead of as empty text.
  Nullable<std::string> ShortName;
  std::int32_t Code{};

  static constexpr auto fields() {
    using R = Principle;
    return std::tuple{field("id", &R::ID), field("name", &R::Name), field("short_name", &R::ShortName),
                      field("code", &R::Code)};
  }
};

struct Product {
  std::int32_t ID{};
  std::int32_t PrincipleID{};
  std::int32_t ProductCategoryID{};
  std::string Title;
  std::string Description;
  // Absent is distinct from empty for this, ModelNumberFormat and Notes; the remaining texts of a
  // Product have no absent state.
  Nullable<std::string> ModelNumber;
  Nullable<std::string> ModelNumberFormat;
  Nullable<std::string> Notes;
  bool Stock{};
  std::string ItemCode;
  std::string ItemDescription;

  // id comes first and the ten entries after it match CreateProductParams::fields() name for name,
  // so change the two lists together.
  static constexpr auto fields() {
    using R = Product;
    return std::tuple{field("id", &R::ID),
                      field("principle_id", &R::PrincipleID),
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

struct PurchaseOrder {
  std::int32_t ID{};
  DateTime IssueDate;
  DateTime DispatchDate;
  DateTime DateArrived;
  std::string Title;
  std::int32_t PrincipleID{};
  std::string PrincipleReference;
  std::int32_t DocumentID{};
  // May be absent, unlike the other ids in this record.
  Nullable<std::int32_t> CurrencyID;
  std::string OrderedFrom;
  std::string Description;
  std::string DispatchBy;
  std::string DeliverTo;
  std::string ShippingInstructions;
  std::string JobsText;
  std::string FreightForwarderText;
  // Not Nullable, so an order without a parent can't be marked absent; a default-made record holds
  // 0 here.
  std::int32_t ParentPurchaseOrderID{};

  static constexpr auto fields() {
    using R = PurchaseOrder;
    return std::tuple{field("id", &R::ID),
                      field("issue_date", &R::IssueDate),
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

struct QuoteReminder {
  std::int32_t ID{};
  std::int32_t QuoteID{};
  // A bare number with no named constants beside it, so the type does nothing to rule out an
  // unfamiliar value.
  std::int32_t ReminderType{};
  DateTime DateSent;
  Nullable<std::string> Username;

  static constexpr auto fields() {
    using R = QuoteReminder;
    return std::tuple{field("id", &R::ID), field("quote_id", &R::QuoteID), field("reminder_type", &R::ReminderType),
                      field("date_sent", &R::DateSent), field("username", &R::Username)};
  }
};

struct State {
  std::int32_t ID{};
  std::string Name;
  // This and Enqform can be absent independently of each other, so check them one by one.
  Nullable<std::string> Shortform;
  Nullable<std::string> Enqform;

  static constexpr auto fields() {
    using R = State;
    return std::tuple{field("id", &R::ID), field("name", &R::Name), field("shortform", &R::Shortform),
                      field("enqform", &R::Enqform)};
  }
};

// Named after its table like every model record; inside this namespace the
// core's Status is always written out in full.
struct Status {
  std::int32_t ID{};
  std::string Name;
  // Can be absent while Name can't, so code that uses it has to handle both cases.
  Nullable<std::string> Color;

  static constexpr auto fields() {
    using R = struct Status;
    return std::tuple{field("id", &R::ID), field("name", &R::Name), field("color", &R::Color)};
  }
};

}  // namespace kel::db
