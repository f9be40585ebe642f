/*
 * Defines the rows the quote lists are scanned into and the binds the quote and reminder
 * statements take. Both directions use fields(): scanRecord passes its members as scan
 * destinations in list order, and bindsOf pushes them as binds in list order. A change to a
 * statement's columns or binds therefore needs the same change, in the same position, in the
 * matching list here.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "internal/kel/db/models.hpp"

namespace kel::db {

// The ten columns every quote list selects, in select-list order. Each list
// has a record type of its own (the tag) so that callers cannot mix them up.
template <class Tag>
struct QuoteListRow {
  std::int32_t DocumentID{};
  std::string Username;
  std::int32_t EnquiryID{};
  std::string EnquiryRef;
  std::string CustomerName;
  std::string CustomerEmail;
  DateTime DateIssued;
  DateTime ValidUntil;
  std::int32_t LatestReminderType{};
  DateTime LatestReminderSentTime;

  // Scanning goes by position and ignores the name strings. Neighbours of one type, such as
  // customer_name and customer_email, would swap silently if the select list and this list
  // disagreed.
  static constexpr auto fields() {
    using R = QuoteListRow;
    return std::tuple{field("document_id", &R::DocumentID),
                      field("username", &R::Username),
                      field("enquiry_id", &R::EnquiryID),
                      field("enquiry_ref", &R::EnquiryRef),
                      field("customer_name", &R::CustomerName),
                      field("customer_email", &R::CustomerEmail),
                      field("date_issued", &R::DateIssued),
                      field("valid_until", &R::ValidUntil),
                      field("latest_reminder_type", &R::LatestReminderType),
                      field("latest_reminder_sent_time", &R::LatestReminderSentTime)};
  }
};

using GetExpiringSoonQuotesRow = QuoteListRow<struct GetExpiringSoonQuotesTag>;
using GetExpiringSoonQuotesOnDayRow = QuoteListRow<struct GetExpiringSoonQuotesOnDayTag>;
using GetRecentlyExpiredQuotesRow = QuoteListRow<struct GetRecentlyExpiredQuotesTag>;
using GetRecentlyExpiredQuotesOnDayRow = QuoteListRow<struct GetRecentlyExpiredQuotesOnDayTag>;

// A due quote of the reminder run's catch-up read: the list's ten columns and
// how many days after the database's today it is valid until.
struct GetDueQuotesBetweenRow : QuoteListRow<struct GetDueQuotesBetweenTag> {
  std::int64_t DaysAhead{};

  // Puts days_ahead after the ten base fields. Were this left out, the inherited list would still
  // compile, but scan would get ten destinations and DaysAhead would stay 0.
  static constexpr auto fields() {
    return std::tuple_cat(QuoteListRow<GetDueQuotesBetweenTag>::fields(),
                          std::tuple{field("days_ahead", &GetDueQuotesBetweenRow::DaysAhead)});
  }
};

// The bounds are bound as given: {-3, 7} sends -3 and then 7. The record neither checks nor
// reorders them, so the caller must keep FromDays the lower one.
struct GetDueQuotesBetweenParams {
  std::int64_t FromDays{};
  std::int64_t ToDays{};

  static constexpr auto fields() {
    using R = GetDueQuotesBetweenParams;
    return std::tuple{field("from_days", &R::FromDays), field("to_days", &R::ToDays)};
  }
};

// Serves two reads through the alias below. Both members have the same type, so {12, 2} means
// quote 12, reminder type 2, and the reverse would compile too.
struct GetQuoteRemindersByTypeParams {
  std::int32_t QuoteID{};
  std::int32_t ReminderType{};

  static constexpr auto fields() {
    using R = GetQuoteRemindersByTypeParams;
    return std::tuple{field("quote_id", &R::QuoteID), field("reminder_type", &R::ReminderType)};
  }
};

using GetQuoteRemindersFromTypeParams = GetQuoteRemindersByTypeParams;

struct InsertQuoteReminderParams {
  std::int32_t QuoteID{};
  std::int32_t ReminderType{};
  // Bound like the other members, so the caller must set it; a default DateTime would be sent as
  // it stands.
  DateTime DateSent;
  Nullable<std::string> Username;

  static constexpr auto fields() {
    using R = InsertQuoteReminderParams;
    return std::tuple{field("quote_id", &R::QuoteID), field("reminder_type", &R::ReminderType),
                      field("date_sent", &R::DateSent), field("username", &R::Username)};
  }
};

}  // namespace kel::db
