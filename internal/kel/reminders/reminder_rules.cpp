#include "internal/kel/reminders/reminder_rules.hpp"

#include <algorithm>
#include <climits>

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

namespace {

// The rule after this one in the order of due days, or none for the last.
const quoteReminderJob* nextRule(const quoteReminderJob& rule) {
  auto jobs = reminderJobs();
  for (std::size_t i = 0; i + 1 < jobs.size(); ++i) {
    if (&jobs[i] == &rule || jobs[i].ReminderType == rule.ReminderType) return &jobs[i + 1];
  }
  return nullptr;
}

// Days from today to the valid-until date below which the rule's kind is no
// longer the one the quote is due for: the next kind's day has come, or (for
// a reminder before expiry) the quote has expired.
std::int64_t staleBelow(const quoteReminderJob& rule) {
  std::int64_t below = INT64_MIN;
  if (const auto* next = nextRule(rule)) below = next->DayOffset + 1;
  if (rule.DayOffset >= 0 && below < 0) below = 0;
  return below;
}

}  // namespace

std::optional<Day> sendDay(const quoteReminderJob& rule, Day validUntil, std::optional<Day> issued,
                           std::int32_t latestRecorded, Day today, int catchupDays) {
  const std::int64_t kind = rule.ReminderType.value;
  if (latestRecorded == kind) return std::nullopt;
  const Day due = dueDay(rule, validUntil);
  // On its own day a kind looks only at itself, as it always has.
  if (due >= today) return due;
  if ((today - due).count() > catchupDays || latestRecorded > kind) return std::nullopt;
  if (issued && *issued > due) return std::nullopt;
  if ((validUntil - today).count() < staleBelow(rule)) return std::nullopt;
  return today;
}

std::pair<std::int64_t, std::int64_t> catchupWindow(const quoteReminderJob& rule, int catchupDays) {
  return {std::max(rule.DayOffset - catchupDays, staleBelow(rule)), rule.DayOffset};
}

NextReminder nextReminder(Day validUntil, std::optional<Day> issued, std::int32_t latestRecorded, Day today,
                          int catchupDays) {
  NextReminder next{};
  for (const auto& rule : reminderJobs()) {
    auto day = sendDay(rule, validUntil, issued, latestRecorded, today, catchupDays);
    if (!day) continue;
    // Due days rise with the rules, so the first found is the earliest;
    // the comparison keeps that true whatever the table says.
    if (!next || *day < next.day) next = {rule.ReminderType, *day};
  }
  return next;
}

}  // namespace kel::reminders
