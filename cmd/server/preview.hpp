#pragma once

#include <stop_token>

#include "internal/kel/email/mailer.hpp"
#include "internal/kel/reminders/reminder_queries.hpp"

// `server --preview-reminders`: today's reminder rules run read-only. Prints,
// for every due quote and kind, the recipient, the subject and what a real
// run would do; sends nothing, records nothing, takes no lock. Returns the
// exit status. A stop ends the preview after the reminder under way. Mail
// templates are read where `mail` reads them. `catchupDays` as for the run.
int previewReminders(const kel::reminders::ReminderDatabase& database, const kel::email::Mailer& mail,
                     int catchupDays, std::stop_token stop);
