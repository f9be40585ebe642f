#pragma once

#include <cstdint>
#include <string>

namespace kel::reminders {

// The kind of a reminder; quote_reminders.reminder_type (an INT) stores it.
struct QuoteReminderType {
  std::int64_t value = 0;

  // "FirstReminder", "SecondReminder", "ThirdReminder" or "UnknownReminder".
  std::string String() const;
  bool operator==(const QuoteReminderType&) const = default;
};

inline constexpr QuoteReminderType FirstReminder{1};
inline constexpr QuoteReminderType SecondReminder{2};
inline constexpr QuoteReminderType ThirdReminder{3};

}  // namespace kel::reminders
