#include "internal/kel/reminders/reminder_rules.hpp"

namespace kel::reminders {

namespace {

constexpr quoteReminderJob kJobs[] = {
    {7, FirstReminder, "Reminder: Quote %s Expires Soon", "quotes/first_reminder.html"},
    {-7, SecondReminder, "Follow-Up: Quote %s Expired", "quotes/second_reminder.html"},
    {-60, ThirdReminder, "Final Reminder: Quote %s Closed", "quotes/final_reminder.html"},
};

}  // namespace

std::span<const quoteReminderJob> reminderJobs() { return kJobs; }

Day dueDay(const quoteReminderJob& rule, Day validUntil) {
  return validUntil - std::chrono::days(rule.DayOffset);
}

std::optional<Day> sendDay(const quoteReminderJob& rule, Day validUntil, std::int32_t latestRecorded, Day today,
                           int catchupDays) {
  const std::int64_t kind = rule.ReminderType.value;
  if (latestRecorded == kind) return std::nullopt;
  const Day due = dueDay(rule, validUntil);
  // On its own day a kind looks only at itself, as it always has.
  if (due >= today) return due;
  if ((today - due).count() <= catchupDays && latestRecorded < kind) return today;
  return std::nullopt;
}

NextReminder nextReminder(Day validUntil, std::int32_t latestRecorded, Day today, int catchupDays) {
  NextReminder next{};
  for (const auto& rule : reminderJobs()) {
    auto day = sendDay(rule, validUntil, latestRecorded, today, catchupDays);
    if (!day) continue;
    // Due days rise with the rules, so the first found is the earliest;
    // the comparison keeps that true whatever the table says.
    if (!next || *day < next.day) next = {rule.ReminderType, *day};
  }
  return next;
}

}  // namespace kel::reminders
