/*
 * Defines the bind and row records of the document statements. Each record pairs its members with
 * column names in fields(), which is what lets the shared rules bind or fill it without code
 * written for that record. Members and fields() are kept by hand side by side, so a new column
 * needs a change in the statement, the member list and fields() together. Rows that extend the
 * Document model put its fields first and their own after them.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

// created comes from the caller, not the database clock.
struct CreateDocumentParams {
  DocumentsType Type;
  DateTime Created;
  std::int32_t UserID{};
  std::int32_t DocPageCount{};
  std::string KelReference;
  std::string PdfFilename;
  DateTime PdfCreatedAt;
  // Starts at 0, as the other integers here do, and is bound even when the caller never sets it.
  // It is not nullable, so there is no way to leave the user out.
  std::int32_t PdfCreatedByUserID{};
  Nullable<std::string> ShippingDetails;
  std::int32_t Revision{};
  Nullable<std::string> BillTo;
  Nullable<std::string> ShipTo;
  // Not wrapped in Nullable, unlike ShippingDetails, so some value is bound even for a document
  // that has not been emailed.
  DateTime EmailSentAt;
  std::int32_t EmailSentByUserID{};

  static constexpr auto fields() {
    using R = CreateDocumentParams;
    // Fourteen binds in the order of the statement's placeholders. Swapping two neighbours of the
    // same type, such as bill_to and ship_to, would still compile but would store each text in the
    // other's column.
    return std::tuple{field("type", &R::Type),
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

// A document with the two users it names; each group is invalid when its
// user row is missing.
struct GetDocumentWithUserRow : Document {
  // The two groups are joined separately, so one may be present while the other is missing. Check
  // the group you are about to show.
  Nullable<std::string> UserUsername;
  Nullable<std::string> UserFirstName;
  Nullable<std::string> UserLastName;
  Nullable<std::string> UserEmail;
  Nullable<std::string> PdfCreatorUsername;
  Nullable<std::string> PdfCreatorFirstName;
  Nullable<std::string> PdfCreatorLastName;
  Nullable<std::string> PdfCreatorEmail;

  static constexpr auto fields() {
    using R = GetDocumentWithUserRow;
    // Hides the fields() inherited from Document. Without this one, the rules would see just the
    // document's columns and the eight user columns would have no place to go. The statement must
    // select the document's columns first, in the model's order.
    return std::tuple_cat(Document::fields(), std::tuple{field("user_username", &R::UserUsername),
                                                         field("user_first_name", &R::UserFirstName),
                                                         field("user_last_name", &R::UserLastName),
                                                         field("user_email", &R::UserEmail),
                                                         field("pdf_creator_username", &R::PdfCreatorUsername),
                                                         field("pdf_creator_first_name", &R::PdfCreatorFirstName),
                                                         field("pdf_creator_last_name", &R::PdfCreatorLastName),
                                                         field("pdf_creator_email", &R::PdfCreatorEmail)});
  }
};

// DisplayName is the database's text as the client delivers it (bytes); the
// caller turns it into text.
struct GetRecentDocumentsRow {
  std::int32_t ID{};
  DocumentsType Type;
  DateTime Created;
  std::string KelReference;
  std::string PdfFilename;
  std::int32_t Revision{};
  Nullable<std::string> CreatedByUsername;
  // Kept as a raw Value, so it is not ready to be used as a std::string.
  platform::core::Value DisplayName;

  static constexpr auto fields() {
    using R = GetRecentDocumentsRow;
    return std::tuple{field("id", &R::ID),
                      field("type", &R::Type),
                      field("created", &R::Created),
                      field("kel_reference", &R::KelReference),
                      field("pdf_filename", &R::PdfFilename),
                      field("revision", &R::Revision),
                      field("created_by_username", &R::CreatedByUsername),
                      field("display_name", &R::DisplayName)};
  }
};

using ListDocumentsParams = PageParams;

// One page of the documents of one type. With 20 rows to a page, the third page is Limit 20 and
// Offset 40. A Limit that is never set is bound as 0.
struct ListDocumentsByTypeParams {
  DocumentsType Type;
  std::int32_t Limit{};
  std::int32_t Offset{};

  static constexpr auto fields() {
    using R = ListDocumentsByTypeParams;
    // The type comes before the page because binds go in by position.
    return std::tuple{field("type", &R::Type), field("limit", &R::Limit), field("offset", &R::Offset)};
  }
};

// Every column but created, which no update changes, then the key.
struct UpdateDocumentParams {
  // Updates write the full record, so a field left untouched is sent with its default and not
  // skipped. Fill the record from GetDocument before changing single values.
  DocumentsType Type;
  std::int32_t UserID{};
  std::int32_t DocPageCount{};
  std::string KelReference;
  std::string PdfFilename;
  DateTime PdfCreatedAt;
  std::int32_t PdfCreatedByUserID{};
  Nullable<std::string> ShippingDetails;
  std::int32_t Revision{};
  Nullable<std::string> BillTo;
  Nullable<std::string> ShipTo;
  DateTime EmailSentAt;
  std::int32_t EmailSentByUserID{};
  // The key is bound last, whereas the rows read from the table have it first, so the two lists
  // cannot share one order.
  std::int32_t ID{};

  static constexpr auto fields() {
    using R = UpdateDocumentParams;
    // Thirteen values and then the id: the fourteen of CreateDocumentParams without created, plus
    // the key.
    return std::tuple{field("type", &R::Type),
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
                      field("email_sent_by_user_id", &R::EmailSentByUserID),
                      field("id", &R::ID)};
  }
};

}  // namespace kel::db
