/*
 * Defines the bind and row records of the enquiry statements. The rows are built by inheritance: a
 * base holds the columns of the enquiries table, and each wider row appends its joined names to
 * the base's fields(). The resulting tuple must match the select list column for column, so a
 * change to the base reaches every enquiry read at once. The bind records stand alone, and each
 * lists its values in the order in which its statement takes them.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

// The twenty-three columns of enquiries that every enquiry row opens with.
struct EnquiryColumns {
  std::int32_t ID{};
  DateTime Created;
  // Nullable, so an enquiry can exist without a submitted time. Test that it is valid before using
  // the date.
  Nullable<DateTime> Submitted;
  std::string Title;
  std::int32_t UserID{};
  std::int32_t CustomerID{};
  std::int32_t ContactID{};
  std::int32_t ContactUserID{};
  std::int32_t StateID{};
  std::int32_t CountryID{};
  std::int32_t PrincipleID{};
  std::int32_t StatusID{};
  std::string Comments;
  // Stored beside PrincipleID as a separate number. CountEnquiriesByPrinciple binds this code and
  // not the id.
  std::int32_t PrincipleCode{};
  bool Gst{};
  // The two address ids are the only nullable ids of the table's columns; the others always hold a
  // number, with 0 as the starting value.
  Nullable<std::int32_t> BillingAddressID;
  Nullable<std::int32_t> ShippingAddressID;
  bool Posted{};
  std::int32_t EmailCount{};
  std::int32_t InvoiceCount{};
  std::int32_t JobCount{};
  std::int32_t QuoteCount{};
  // An 8-bit integer, unlike the bools Gst and Posted. A C++ stream prints std::int8_t as a
  // character, so convert it to int before writing it out as a number.
  std::int8_t Archived{};

  static constexpr auto fields() {
    using R = EnquiryColumns;
    // The order here is the order of the select lists that open with these columns. Adding a
    // column means changing the statements behind all the derived rows in the same step.
    return std::tuple{field("id", &R::ID),
                      field("created", &R::Created),
                      field("submitted", &R::Submitted),
                      field("title", &R::Title),
                      field("user_id", &R::UserID),
                      field("customer_id", &R::CustomerID),
                      field("contact_id", &R::ContactID),
                      field("contact_user_id", &R::ContactUserID),
                      field("state_id", &R::StateID),
                      field("country_id", &R::CountryID),
                      field("principle_id", &R::PrincipleID),
                      field("status_id", &R::StatusID),
                      field("comments", &R::Comments),
                      field("principle_code", &R::PrincipleCode),
                      field("gst", &R::Gst),
                      field("billing_address_id", &R::BillingAddressID),
                      field("shipping_address_id", &R::ShippingAddressID),
                      field("posted", &R::Posted),
                      field("email_count", &R::EmailCount),
                      field("invoice_count", &R::InvoiceCount),
                      field("job_count", &R::JobCount),
                      field("quote_count", &R::QuoteCount),
                      field("archived", &R::Archived)};
  }
};

// An enquiry with the names the lists show beside it; every joined name is
// invalid when its row is missing.
struct EnquiryListRow : EnquiryColumns {
  // Joined names are for display; the ids that the enquiry really holds are in the base, and they
  // are filled even when a name is invalid.
  Nullable<std::string> UserFirstName;
  Nullable<std::string> UserLastName;
  Nullable<std::string> CustomerName;
  Nullable<std::string> ContactFirstName;
  Nullable<std::string> ContactLastName;
  Nullable<std::string> StatusName;
  Nullable<std::string> PrincipleName;
  Nullable<std::string> PrincipleShortName;

  static constexpr auto fields() {
    using R = EnquiryListRow;
    // Makes 31 fields: the 23 of the base, then these eight. The base's member pointers also work
    // on the derived row, so its list can be reused as it stands.
    return std::tuple_cat(EnquiryColumns::fields(),
                          std::tuple{field("user_first_name", &R::UserFirstName),
                                     field("user_last_name", &R::UserLastName),
                                     field("customer_name", &R::CustomerName),
                                     field("contact_first_name", &R::ContactFirstName),
                                     field("contact_last_name", &R::ContactLastName),
                                     field("status_name", &R::StatusName),
                                     field("principle_name", &R::PrincipleName),
                                     field("principle_short_name", &R::PrincipleShortName)});
  }
};

// Adds nothing and inherits fields(), as the three rows after it do. The separate types give each
// statement a row name of its own, and one can gain a column later without touching the others.
struct GetEnquiriesByCustomerRow : EnquiryListRow {};
struct GetEnquiriesByUserRow : EnquiryListRow {};
struct ListArchivedEnquiriesRow : EnquiryListRow {};
struct SearchEnquiriesRow : EnquiryListRow {};

// The list of current enquiries also carries the contact person's details.
struct ListEnquiriesRow : EnquiryColumns {
  // Built on EnquiryColumns and not on EnquiryListRow, because the contact details stand between
  // contact_last_name and status_name. Appending them to the shorter row would put them after the
  // principle's names and out of step with the select list.
  Nullable<std::string> UserFirstName;
  Nullable<std::string> UserLastName;
  Nullable<std::string> CustomerName;
  Nullable<std::string> ContactFirstName;
  Nullable<std::string> ContactLastName;
  // The five contact details from here to ContactPhoneExtension are what this row has beyond
  // EnquiryListRow.
  Nullable<std::string> ContactEmail;
  Nullable<std::string> ContactMobile;
  Nullable<std::string> ContactDirectPhone;
  Nullable<std::string> ContactPhone;
  Nullable<std::string> ContactPhoneExtension;
  Nullable<std::string> StatusName;
  Nullable<std::string> PrincipleName;
  Nullable<std::string> PrincipleShortName;

  static constexpr auto fields() {
    using R = ListEnquiriesRow;
    // Makes 36 fields: 23 from the base and 13 here. The text columns share one type, so two of
    // them in the wrong order would fill without complaint and show, say, a mobile number as the
    // direct phone.
    return std::tuple_cat(EnquiryColumns::fields(),
                          std::tuple{field("user_first_name", &R::UserFirstName),
                                     field("user_last_name", &R::UserLastName),
                                     field("customer_name", &R::CustomerName),
                                     field("contact_first_name", &R::ContactFirstName),
                                     field("contact_last_name", &R::ContactLastName),
                                     field("contact_email", &R::ContactEmail),
                                     field("contact_mobile", &R::ContactMobile),
                                     field("contact_direct_phone", &R::ContactDirectPhone),
                                     field("contact_phone", &R::ContactPhone),
                                     field("contact_phone_extension", &R::ContactPhoneExtension),
                                     field("status_name", &R::StatusName),
                                     field("principle_name", &R::PrincipleName),
                                     field("principle_short_name", &R::PrincipleShortName)});
  }
};

// One enquiry with everything it names, its state and country included.
struct GetEnquiryRow : ListEnquiriesRow {
  Nullable<std::string> StateName;
  Nullable<std::string> StateShortform;
  Nullable<std::string> CountryName;

  static constexpr auto fields() {
    using R = GetEnquiryRow;
    // Appends three fields to the 36 of ListEnquiriesRow, 39 in all. A column added to the list
    // row therefore has to be selected by GetEnquiry as well.
    return std::tuple_cat(ListEnquiriesRow::fields(),
                          std::tuple{field("state_name", &R::StateName), field("state_shortform", &R::StateShortform),
                                     field("country_name", &R::CountryName)});
  }
};

// Combines the principle's code, not its id, with the id of the state.
struct CountEnquiriesByPrincipleAndStateParams {
  std::int32_t PrincipleCode{};
  std::int32_t StateID{};

  static constexpr auto fields() {
    using R = CountEnquiriesByPrincipleAndStateParams;
    return std::tuple{field("principle_code", &R::PrincipleCode), field("state_id", &R::StateID)};
  }
};

// created and archived come from the caller; submitted and the four counts
// keep their database defaults.
struct CreateEnquiryParams {
  // Leads the record, and so is the first bind. Nothing in this record fills it from a clock.
  DateTime Created;
  std::string Title;
  std::int32_t UserID{};
  std::int32_t CustomerID{};
  std::int32_t ContactID{};
  std::int32_t ContactUserID{};
  std::int32_t StateID{};
  std::int32_t CountryID{};
  std::int32_t PrincipleID{};
  std::int32_t StatusID{};
  std::string Comments;
  std::int32_t PrincipleCode{};
  bool Gst{};
  // An invalid value stands for an enquiry without a billing address, and the next member does the
  // same for shipping. The other ids have no such state and are sent as 0 when left alone.
  Nullable<std::int32_t> BillingAddressID;
  Nullable<std::int32_t> ShippingAddressID;
  bool Posted{};
  // Starts at 0 and is bound with the rest, so a caller who leaves it alone still sends a value.
  std::int8_t Archived{};

  static constexpr auto fields() {
    using R = CreateEnquiryParams;
    // Seventeen binds: the 23 columns without id, submitted and the four counts. Several
    // neighbours are plain integers, so swapping user_id and customer_id would compile and store
    // each in the other's column.
    return std::tuple{field("created", &R::Created),
                      field("title", &R::Title),
                      field("user_id", &R::UserID),
                      field("customer_id", &R::CustomerID),
                      field("contact_id", &R::ContactID),
                      field("contact_user_id", &R::ContactUserID),
                      field("state_id", &R::StateID),
                      field("country_id", &R::CountryID),
                      field("principle_id", &R::PrincipleID),
                      field("status_id", &R::StatusID),
                      field("comments", &R::Comments),
                      field("principle_code", &R::PrincipleCode),
                      field("gst", &R::Gst),
                      field("billing_address_id", &R::BillingAddressID),
                      field("shipping_address_id", &R::ShippingAddressID),
                      field("posted", &R::Posted),
                      field("archived", &R::Archived)};
  }
};

// One page of a customer's enquiries. Offset counts rows and not pages: with 25 to a page, the
// second page starts at Offset 25.
struct GetEnquiriesByCustomerParams {
  std::int32_t CustomerID{};
  std::int32_t Limit{};
  std::int32_t Offset{};

  static constexpr auto fields() {
    using R = GetEnquiriesByCustomerParams;
    return std::tuple{field("customer_id", &R::CustomerID), field("limit", &R::Limit), field("offset", &R::Offset)};
  }
};

// The same shape as GetEnquiriesByCustomerParams but keyed by the user. Keeping the types apart
// stops a record made for one read from being passed to the other.
struct GetEnquiriesByUserParams {
  std::int32_t UserID{};
  std::int32_t Limit{};
  std::int32_t Offset{};

  static constexpr auto fields() {
    using R = GetEnquiriesByUserParams;
    return std::tuple{field("user_id", &R::UserID), field("limit", &R::Limit), field("offset", &R::Offset)};
  }
};

using ListArchivedEnquiriesParams = PageParams;

using ListEnquiriesParams = PageParams;

struct MarkEnquirySubmittedParams {
  // Nullable like the column itself, so the type also allows an invalid value to be sent.
  Nullable<DateTime> Submitted;
  std::int32_t ID{};

  static constexpr auto fields() {
    using R = MarkEnquirySubmittedParams;
    // The value to write comes before the key, following the order of the statement's binds.
    return std::tuple{field("submitted", &R::Submitted), field("id", &R::ID)};
  }
};

// The search text once for each place it is looked for: the title, the
// customer's name and the contact person's full name. It is not escaped, so
// % and _ keep their LIKE meaning.
struct SearchEnquiriesParams {
  // The caller must set all three texts, normally to the same value, because nothing copies the
  // first into the others. As wildcards stay active, a search for A_1 also finds AB1.
  platform::core::Value CONCAT;
  platform::core::Value CONCAT_2;
  platform::core::Value CONCAT_3;
  std::int32_t Limit{};
  std::int32_t Offset{};

  static constexpr auto fields() {
    using R = SearchEnquiriesParams;
    // Five binds by position: the three texts, then the page. Moving limit ahead of a text would
    // bind a number where a pattern belongs.
    return std::tuple{field("CONCAT", &R::CONCAT), field("CONCAT_2", &R::CONCAT_2), field("CONCAT_3", &R::CONCAT_3),
                      field("limit", &R::Limit), field("offset", &R::Offset)};
  }
};

// Leaves created, archived and the four counts as they are.
struct UpdateEnquiryParams {
  // Begins the full set of values to write. Members that keep their defaults are still sent, so
  // start from the enquiry as it was read.
  std::string Title;
  std::int32_t UserID{};
  std::int32_t CustomerID{};
  std::int32_t ContactID{};
  std::int32_t ContactUserID{};
  std::int32_t StateID{};
  std::int32_t CountryID{};
  std::int32_t PrincipleID{};
  std::int32_t StatusID{};
  std::string Comments;
  std::int32_t PrincipleCode{};
  bool Gst{};
  Nullable<std::int32_t> BillingAddressID;
  Nullable<std::int32_t> ShippingAddressID;
  bool Posted{};
  // Written along with everything else. Carry over the stored time when editing other fields, or
  // the one set by MarkEnquirySubmitted is replaced.
  Nullable<DateTime> Submitted;
  std::int32_t ID{};

  static constexpr auto fields() {
    using R = UpdateEnquiryParams;
    // Seventeen binds, as many as for a create but not the same ones: created and archived are
    // gone, while submitted and the id close the list.
    return std::tuple{field("title", &R::Title),
                      field("user_id", &R::UserID),
                      field("customer_id", &R::CustomerID),
                      field("contact_id", &R::ContactID),
                      field("contact_user_id", &R::ContactUserID),
                      field("state_id", &R::StateID),
                      field("country_id", &R::CountryID),
                      field("principle_id", &R::PrincipleID),
                      field("status_id", &R::StatusID),
                      field("comments", &R::Comments),
                      field("principle_code", &R::PrincipleCode),
                      field("gst", &R::Gst),
                      field("billing_address_id", &R::BillingAddressID),
                      field("shipping_address_id", &R::ShippingAddressID),
                      field("posted", &R::Posted),
                      field("submitted", &R::Submitted),
                      field("id", &R::ID)};
  }
};

// Carries only the new status and the key, so the rest of the enquiry need not be loaded to change
// it.
struct UpdateEnquiryStatusParams {
  std::int32_t StatusID{};
  std::int32_t ID{};

  static constexpr auto fields() {
    using R = UpdateEnquiryStatusParams;
    // Status first, key last, as in the other update records.
    return std::tuple{field("status_id", &R::StatusID), field("id", &R::ID)};
  }
};

}  // namespace kel::db
