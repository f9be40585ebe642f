#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kel/reminders/reminder_queries.hpp"
#include "internal/kel/reminders/reminder_rules.hpp"
#include "internal/kel/reminders/reminder_type.hpp"
#include "platform/core/datetime.hpp"

namespace kel::reminders {

// The cause of "reminder of type ... already sent for quote ...".
const platform::core::Error& errAlreadySent();

// One reminder the run dealt with, for callers that want more than the line.
struct ReminderOutcome {
  std::int32_t quoteID = 0;
  QuoteReminderType kind;
  std::string recipient;
  std::string subject;
  std::string templateName;
  Value templateData;
  Status result;  // no error: sent and recorded
  // Days since the kind's due day: 0 on the day, more when caught up.
  std::int64_t daysLate = 0;
};

// What one run of this object did, for the page's health strip.
struct RunSummary {
  platform::core::DateTime started;
  platform::core::DateTime finished;
  int sent = 0;
  int alreadySent = 0;
  int failed = 0;
  // The outcome lines of the failures (a list that could not be read
  // included), the first kMaxLines of them; `moreFailures` counts the rest.
  std::vector<std::string> failures;
  int moreFailures = 0;
  bool stopped = false;  // a stop ended it early
  static constexpr std::size_t kMaxLines = 5;
};

// How the reminder run meets the rest of the process. The defaults suit a
// single process writing to standard output.
struct ReminderOptions {
  // Takes each outcome line whole (without its newline); null means standard
  // output, one write and no buffering per line.
  std::function<void(std::string_view line)> out;
  // Sees each outcome as well.
  std::function<void(const ReminderOutcome&)> observe;
  // Bound on each database call of the run: a stuck call would hold the
  // quote's lock and a connection for good.
  std::chrono::milliseconds dbCallLimit = std::chrono::minutes(5);
  // Bound on one mail's whole SMTP exchange.
  std::chrono::milliseconds sendLimit = std::chrono::minutes(15);
  // Once requested, a run starts no further reminder and ends.
  std::stop_token stop;
  // Besides its own day, a kind is sent on any of the next catchupDays days
  // while it is still the kind the quote is due for (REMINDER_CATCHUP_DAYS).
  int catchupDays = 0;
};

// The reminder run. Each rule's due quotes get the rule's mail at most once:
// under the quote's lock (where the database's guard has one), over one
// connection, the reminder's row is written and committed before the mail
// goes out; a refused mail withdraws it so a later run tries again, and a
// mail whose fate is unknown keeps it. One run at a time per object; start-up
// makes one and hands it to the scheduled jobs, the page, the preview and the
// stop.
class Reminders {
 public:
  Reminders(const ReminderDatabase& database, const EmailSender& sender, ReminderOptions options = {});

  // One run over every rule; every outcome is one line. A run that finds the
  // previous one still going does nothing and says so once.
  void run() const;

  // The last run of this object that ended, or none before the first.
  std::optional<RunSummary> lastRun() const;
  int catchupDays() const { return options_.catchupDays; }

  // Sends one reminder unless this kind went to this quote before. No error
  // means sent and recorded. An absent (null) templateData is refused; an
  // empty map is fine.
  Status send(const Context& ctx, std::int32_t quoteID, QuoteReminderType reminderType, const std::string& recipient,
              const std::string& subject, const std::string& templateName, const Value& templateData,
              const std::optional<std::string>& username) const;

  // Waits until no reminder of this object is between its reservation and
  // its outcome, or the limit passes; true when none is.
  bool awaitInFlight(std::chrono::milliseconds limit) const;

  // Tries again to withdraw the records of refused mails whose withdrawal
  // failed; each outcome is one line. Every run starts with it, and a stop
  // calls it last.
  void retryWithdrawals(const Context& ctx) const;

 private:
  struct Shared;
  class Slot;
  void print(std::string_view line) const;
  Status sendOn(Slot& slot, const Context& ctx, std::int32_t quoteID, QuoteReminderType reminderType,
                const std::string& recipient, const std::string& subject, const std::string& templateName,
                const Value& templateData, const std::optional<std::string>& username, bool caughtUp) const;
  // Deletes the row written for a mail that did not go out, so that a later
  // run tries again; `why` says why it did not, and the result says more
  // when the row stays.
  platform::core::Error withdraw(Slot& slot, std::int64_t reserved, std::int32_t quoteID, QuoteReminderType kind,
                                 platform::core::Error why) const;
  // Deletes a record by id over the slot's session: true when it went,
  // false when there was none.
  Result<bool> deleteRecord(Slot& slot, const Context& ctx, std::int64_t id) const;
  void note(RunSummary& summary, const std::string& failureLine) const;
  void remind(const Context& ctx, Slot& slot, const DueQuote& row, const quoteReminderJob& rule,
              std::int64_t daysLate, RunSummary& summary) const;

  const ReminderDatabase& database_;
  const EmailSender& sender_;
  ReminderOptions options_;
  std::shared_ptr<Shared> shared_;
};

// A date as the reminder mails show it, "14/03/2026" (its UTC calendar
// date); empty for the zero date and for any date in 1970, the queries'
// placeholder.
std::string mailDate(const platform::core::DateTime& t);

}  // namespace kel::reminders
