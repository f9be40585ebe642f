#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "internal/kel/reminders/reminder_type.hpp"

// When each kind of reminder is due, and which one a quote gets next. The
// run, its preview and the quotes page all decide from here, so they cannot
// disagree.
namespace kel::reminders {

// One rule of the run: the kind sent to quotes whose valid-until date lies
// DayOffset days after the database's current date (negative: before it).
struct quoteReminderJob {
  std::int64_t DayOffset;
  QuoteReminderType ReminderType;
  std::string_view Subject;  // one %s: the enquiry reference
  std::string_view Template;
};

// The three rules, in the order every run takes them (which is also the
// order of their due days for any one quote).
std::span<const quoteReminderJob> reminderJobs();

using Day = std::chrono::sys_days;

// The day a rule's kind is due for a quote valid until `validUntil`.
Day dueDay(const quoteReminderJob& rule, Day validUntil);

// The day, from `today` on, on which the run would send this rule's kind to
// the quote, or none when it never will.
//   `issued`: the quote's date of issue, a zero date for none known.
//   `latestRecorded`: the highest kind recorded for the quote, 0 for none,
//   as the quote lists give it. The kind itself recorded: never again. Its
//   due day today or ahead: that day. Its due day passed at most
//   `catchupDays` ago: caught up today, but only while it is still the kind
//   the quote is due for (no later kind recorded, the next kind's day not
//   come, a reminder before expiry not after it) and only when the quote was
//   issued by its due day. Otherwise missed for good.
// The lists tell only the highest kind recorded, so a lower kind counts as
// unrecorded; its due day lies before the higher kind's, so that matters
// only for a quote whose valid-until date was moved later afterwards.
std::optional<Day> sendDay(const quoteReminderJob& rule, Day validUntil, std::optional<Day> issued,
                           std::int32_t latestRecorded, Day today, int catchupDays);

// The days, counted from the database's today to a quote's valid-until
// date, of every quote that a run catching up `catchupDays` days may send
// `rule`'s kind to: {from, to}, both included.
std::pair<std::int64_t, std::int64_t> catchupWindow(const quoteReminderJob& rule, int catchupDays);

// The next reminder a quote will get: its kind and day, or kind 0 for "no
// further reminder".
struct NextReminder {
  QuoteReminderType kind;
  Day day;
  explicit operator bool() const { return kind.value != 0; }
};
NextReminder nextReminder(Day validUntil, std::optional<Day> issued, std::int32_t latestRecorded, Day today,
                          int catchupDays);

// The most days REMINDER_CATCHUP_DAYS may ask for.
inline constexpr int kMaxCatchupDays = 366;

}  // namespace kel::reminders
