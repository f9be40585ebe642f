/*
 * Names reminder kinds for the run's printed lines and error texts.
 */
#include "internal/kel/reminders/reminder_type.hpp"

namespace kel::reminders {

std::string QuoteReminderType::String() const {
  switch (value) {
    case 1: return "FirstReminder";
    case 2: return "SecondReminder";
    case 3: return "ThirdReminder";
    // Any other value, such as 0 or 4, still gets a name, which sendOn's rejection prints.
    default: return "UnknownReminder";
  }
}

}  // namespace kel::reminders
