// The reminder run: three rules, each a day offset, a kind, a subject and a
// mail template; each quote due on a rule's day gets that kind at most once.
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "internal/kel/handlers/quotes/quotes_handler.hpp"
#include "platform/core/ascii.hpp"
#include "platform/core/unicode.hpp"

namespace handlers {

using platform::core::Map;
using platform::core::Status;

namespace {

// One rule of the run. The texts are views, so what they point at must outlive the table; string
// literals do.
struct quoteReminderJob {
  // Days from today to the expiry date; GetOutstandingQuotesOnDay picks its query by the sign. 7
  // asks for quotes expiring exactly 7 days ahead, -7 for those that expired exactly 7 days back.
  std::int64_t DayOffset;
  QuoteReminderType ReminderType;
  std::string_view Subject;  // one %s: the enquiry reference
  std::string_view Template;
};

constexpr quoteReminderJob reminderJobs[] = {
    {7, FirstReminder, "Reminder: Quote %s Expires Soon", "quotes/first_reminder.html"},
    {-7, SecondReminder, "Follow-Up: Quote %s Expired", "quotes/second_reminder.html"},
    {-60, ThirdReminder, "Final Reminder: Quote %s Closed", "quotes/final_reminder.html"},
};

// Replaces the first %s only, and a format without one comes back unchanged. The reference is
// inserted as plain text, so a %s inside it is not expanded.
std::string fillSubject(std::string_view format, std::string_view ref) {
  std::string out(format);
  if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, ref);
  return out;
}

// A missing key and a value that is not text both read as empty. For the recipient that means
// SendQuoteReminderEmail refuses the reminder before anything is sent.
std::string textOf(const Value& row, std::string_view key) {
  const Value* v = row.find(key);
  return v != nullptr && v->asText() != nullptr ? *v->asText() : std::string();
}

// YYYY-MM-DDTHH:MM:SS, an optional fraction, then Z or +HH:MM / -HH:MM.
bool isRfc3339(std::string_view s) {
  using platform::core::readDigits;
  int year, month, day, hour, minute, second;
  // The 19 characters of date and time plus at least a Z make 20. Testing the size first keeps the
  // fixed positions here, and s[19] below, inside the text.
  if (s.size() < 20 || !readDigits(s, 0, 4, year) || s[4] != '-' || !readDigits(s, 5, 2, month) || s[7] != '-' ||
      !readDigits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !readDigits(s, 11, 2, hour) || s[13] != ':' ||
      !readDigits(s, 14, 2, minute) || s[16] != ':' || !readDigits(s, 17, 2, second)) {
    return false;
  }
  // A leap second written as :60 is refused too.
  if (!platform::core::isCalendarDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return false;
  std::size_t i = 19;
  if (s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && platform::core::isAsciiDigit(s[i])) ++i;
    // A dot needs at least one digit after it.
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  int offHour, offMinute;
  // An offset such as +11:00 is exactly six characters. Checking that length first keeps the later
  // indexes in range and rules out trailing text.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && readDigits(s, i + 1, 2, offHour) && s[i + 3] == ':' &&
         readDigits(s, i + 4, 2, offMinute) && offHour <= 23 && offMinute <= 59;
}

// Reminders between the start of their send and the end of their record, across all threads.
std::atomic<int> inFlight{0};
std::mutex inFlightMu;
std::condition_variable inFlightDone;

// Counts one reminder for as long as it is in scope, so early error returns are counted down as
// well.
struct InFlight {
  InFlight() { ++inFlight; }
  ~InFlight() {
    if (--inFlight == 0) {
      // Taken although the counter is atomic: a waiter that has just seen a count above zero holds
      // this mutex until it sleeps, so the notification cannot fall in between and be lost.
      std::lock_guard lock(inFlightMu);
      inFlightDone.notify_all();
    }
  }
};

}  // namespace

// True as soon as no reminder is in flight, at once if there is none; false if some still are when
// the limit runs out.
bool awaitRemindersInFlight(std::chrono::milliseconds limit) {
  std::unique_lock lock(inFlightMu);
  return inFlightDone.wait_for(lock, limit, [] { return inFlight.load() == 0; });
}

// Turns 2026-03-14T00:00:00Z into 14/03/2026, using the date as written with no zone conversion.
// Other text, including the empty text displayRowDate gives for no date, passes through unchanged.
std::string shortDate(const std::string& rfc3339) {
  if (!isRfc3339(rfc3339)) return rfc3339;
  return fmt::format("{}/{}/{}", rfc3339.substr(8, 2), rfc3339.substr(5, 2), rfc3339.substr(0, 4));
}

void QuotesHandler::print(std::string_view line) const {
  // The replacement gets the line without a newline, and outside the mutex below.
  if (options.out) return options.out(line);
  // One write per line, and one writer at a time: a pipe or a journal must
  // never see two runs' lines mixed within a line.
  static std::mutex mu;
  std::string whole(line);
  whole += '\n';
  std::lock_guard lock(mu);
  std::string_view rest = whole;
  while (!rest.empty()) {
    // A write may take only part of the line, so the loop goes on with what is left. An
    // interrupted call is retried; on any other failure the rest of the line is dropped, so
    // logging never stops a run.
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The limit starts afresh at each call, so every database step gets its own and time spent sending
// mail does not use up the record's.
Context QuotesHandler::bounded(const Context& ctx) const { return ctx.withTimeout(options.dbCallLimit); }

void QuotesHandler::DailyQuoteExpirationCheck() const {
  print("Running DailyQuoteExpirationCheck...");
  for (const auto& job : reminderJobs) {
    if (options.stop.stop_requested()) return;
    platform::http::Request nothing;
    nothing.context = bounded(Context::background());
    auto quotes = GetOutstandingQuotesOnDay(nothing, job.DayOffset);
    if (!quotes) {
      print(fmt::format("Error getting quotes for day offset {}: {}", job.DayOffset, quotes.error().text()));
      // A list that fails costs only its own rule; the remaining rules still run.
      continue;
    }
    for (const Value& row : *quotes) {
      // Between reminders, never inside one: a stop never cuts a send from its record.
      if (options.stop.stop_requested()) return;
      Value data(Map{
          {"CustomerName", Value(textOf(row, "CustomerName"))},
          {"SubmissionDate", Value(shortDate(textOf(row, "DateIssued")))},
          {"ExpiryDate", Value(shortDate(textOf(row, "ValidUntil")))},
          {"QuoteRef", Value(textOf(row, "EnquiryRef"))},
      });
      const Value* id = row.find("ID");
      auto quoteID = static_cast<std::int32_t>(id != nullptr && id->asInt() != nullptr ? *id->asInt() : 0);
      std::string recipient = textOf(row, "CustomerEmail");
      std::string subject = fillSubject(job.Subject, textOf(row, "EnquiryRef"));
      // Given an unbounded context because SendQuoteReminderEmail sets a limit on each database
      // call itself. A failed reminder is printed and the loop moves on to the next quote.
      Status st = SendQuoteReminderEmail(Context::background(), quoteID, job.ReminderType, recipient, subject,
                                         std::string(job.Template), data, std::nullopt);
      if (st) {
        print(fmt::format("{} sent and recorded for quote {}", job.ReminderType.String(), quoteID));
      } else {
        print(fmt::format("Error sending {} for quote {}: {}", job.ReminderType.String(), quoteID, st.error().text()));
      }
      if (options.observe) {
        options.observe({quoteID, job.ReminderType, recipient, subject, std::string(job.Template), st});
      }
    }
  }
}

Status QuotesHandler::SendQuoteReminderEmail(const Context& ctx, std::int32_t quoteID, QuoteReminderType reminderType,
                                             const std::string& recipient, const std::string& subject,
                                             const std::string& templateName, const Value& templateData,
                                             const std::optional<std::string>& username) const {
  using platform::core::fail;
  using platform::core::wrap;
  if (platform::core::trimSpace(recipient).empty()) return fail("recipient email is required");
  if (templateData.isNull()) return fail("template data is required");
  // Kind 0, which stands for no reminder, is refused along with anything above 3, before a lock is
  // taken.
  if (reminderType.value < 1 || reminderType.value > 3) {
    return fail(fmt::format("invalid reminder type: {}", reminderType.String()));
  }

  // Held from the look-up to the record, so no other run (here or in another
  // process) can find the kind unsent while this one is sending it.
  static const LocalReminderLocks localLocks;
  // The fallback is static so that all calls without configured locks share one object.
  const ReminderLocks& locks = options.locks != nullptr ? *options.locks : localLocks;
  auto held = locks.acquire(bounded(ctx), quoteID, reminderType.value);
  if (!held) return fail(wrap("failed to lock reminder", held.error()));

  auto sent = queries.GetQuoteRemindersByType(bounded(ctx), {quoteID, static_cast<std::int32_t>(reminderType.value)});
  if (!sent) return fail(wrap("failed to check existing reminders", sent.error()));
  // This makes a repeated run harmless to customers: a kind already on record ends here as an
  // error, with no second mail.
  if (!sent->empty()) {
    return fail(fmt::format("reminder of type {} already sent for quote {}", reminderType.String(), quoteID));
  }

  // From the send to its record, a forced stop waits a moment for this one.
  InFlight sending;
  if (auto st = emailService.SendTemplateEmail(recipient, subject, templateName, templateData, {}, {}); !st) {
    return fail(wrap("failed to send email", st.error()));
  }

  // Built after the send, so the time is when the mail had been handed over, in UTC. The daily run
  // passes no username, which is stored as null.
  kel::db::InsertQuoteReminderParams record{
      quoteID, static_cast<std::int32_t>(reminderType.value), platform::core::DateTime::now().utc(),
      username ? platform::core::Nullable<std::string>(*username) : platform::core::Nullable<std::string>()};
  // Written only once the send has succeeded: a failed send leaves no record, so that kind can
  // still be sent later.
  if (auto r = queries.InsertQuoteReminder(bounded(ctx), record); !r) {
    return fail(wrap("failed to record reminder", r.error()));
  }
  return {};
}

}  // namespace handlers
