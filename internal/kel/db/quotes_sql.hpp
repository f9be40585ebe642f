#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/kel/db/models.hpp"

namespace kel::db {

extern const std::string_view getQuoteRemindersByType;
extern const std::string_view insertQuoteReminder;

struct GetQuoteRemindersByTypeParams {
  std::int32_t QuoteID{};
  std::int32_t ReminderType{};

  static constexpr auto fields() {
    using R = GetQuoteRemindersByTypeParams;
    return std::tuple{field("quote_id", &R::QuoteID), field("reminder_type", &R::ReminderType)};
  }
};

struct InsertQuoteReminderParams {
  std::int32_t QuoteID{};
  std::int32_t ReminderType{};
  DateTime DateSent;
  Nullable<std::string> Username;

  static constexpr auto fields() {
    using R = InsertQuoteReminderParams;
    return std::tuple{field("quote_id", &R::QuoteID), field("reminder_type", &R::ReminderType),
                      field("date_sent", &R::DateSent), field("username", &R::Username)};
  }
};

}  // namespace kel::db
