// The reminder run: the rules of reminder_rules.hpp, each a day offset, a
// kind, a subject and a mail template; each quote due on a rule's day (or
// caught up on a later one) gets that kind at most once.
#include "internal/kel/reminders/reminders.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "platform/core/unicode.hpp"

namespace kel::reminders {

using platform::core::Error;
using platform::core::fail;
using platform::core::Map;
using platform::core::wrap;

const Error& errAlreadySent() {
  static const Error e("reminder already sent");
  return e;
}

namespace {

std::string fillSubject(std::string_view format, std::string_view ref) {
  std::string out(format);
  if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, ref);
  return out;
}

}  // namespace

std::string mailDate(const platform::core::DateTime& t) {
  if (t.isZero() || t.civil().year == 1970) return "";
  auto c = t.utc().civil();
  return fmt::format("{:02}/{:02}/{:04}", c.day, c.month, c.year);
}

// What the object owns and its copies would share: its own locks, the
// count of reminders under way, and the one writer of its lines.
struct Reminders::Shared {
  LocalReminderLocks ownLocks;
  std::mutex outMu;
  std::mutex inFlightMu;
  std::condition_variable inFlightDone;
  int inFlight = 0;
  std::mutex lastRunMu;
  std::optional<RunSummary> lastRun;
};

namespace {

// Counts one reminder from its reservation to its outcome, for a stop that
// would rather let it finish.
template <class S>
struct InFlight {
  explicit InFlight(S& s) : s(s) {
    std::lock_guard lock(s.inFlightMu);
    ++s.inFlight;
  }
  ~InFlight() {
    std::lock_guard lock(s.inFlightMu);
    if (--s.inFlight == 0) s.inFlightDone.notify_all();
  }
  S& s;
};

}  // namespace

Reminders::Reminders(const ReminderQueries& queries, const EmailSender& sender, ReminderOptions options)
    : queries_(queries), sender_(sender), options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

bool Reminders::awaitInFlight(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->inFlightMu);
  return shared_->inFlightDone.wait_for(lock, limit, [&] { return shared_->inFlight == 0; });
}

void Reminders::print(std::string_view line) const {
  if (options_.out) return options_.out(line);
  // One write per line, and one writer at a time: a pipe or a journal must
  // never see two runs' lines mixed within a line.
  std::string whole(line);
  whole += '\n';
  std::lock_guard lock(shared_->outMu);
  std::string_view rest = whole;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Reminders::note(RunSummary& summary, const std::string& failureLine) const {
  if (summary.failures.size() < RunSummary::kMaxLines) {
    summary.failures.push_back(failureLine);
  } else {
    ++summary.moreFailures;
  }
}

template <class Row>
void Reminders::remind(const Context& ctx, const Row& row, const quoteReminderJob& rule, std::int64_t daysLate,
                       RunSummary& summary) const {
  const QuoteReminderType kind = rule.ReminderType;
  Value data(Map{
      {"CustomerName", Value(std::string(platform::core::trimSpace(row.CustomerName)))},
      {"SubmissionDate", Value(mailDate(row.DateIssued))},
      {"ExpiryDate", Value(mailDate(row.ValidUntil))},
      {"QuoteRef", Value(row.EnquiryRef)},
  });
  std::string subject = fillSubject(rule.Subject, row.EnquiryRef);
  std::string tmpl(rule.Template);
  Status st = send(ctx, row.DocumentID, kind, row.CustomerEmail, subject, tmpl, data, std::nullopt);
  if (st) {
    ++summary.sent;
    print(fmt::format("{} sent and recorded for quote {}", kind.String(), row.DocumentID));
  } else {
    std::string line =
        fmt::format("Error sending {} for quote {}: {}", kind.String(), row.DocumentID, st.error().text());
    if (platform::core::is(st.error(), errAlreadySent())) {
      ++summary.alreadySent;
    } else {
      ++summary.failed;
      note(summary, line);
    }
    print(line);
  }
  if (options_.observe) {
    options_.observe(
        {row.DocumentID, kind, row.CustomerEmail, std::move(subject), std::move(tmpl), std::move(data), st, daysLate});
  }
}

std::optional<RunSummary> Reminders::lastRun() const {
  std::lock_guard lock(shared_->lastRunMu);
  return shared_->lastRun;
}

void Reminders::run() const {
  // One context for the whole run; each call below gets its own bound from it.
  // A stop cancels it, so that a database call that blocks (a lock wait, a
  // stalled server) ends at once instead of holding the stop up; a reminder
  // cut short that way has sent nothing, and a mail on its way is not cut.
  const Context ctx = Context::background().withCancel();
  std::stop_callback cancelOnStop(options_.stop, [&ctx] { ctx.cancel(); });
  RunSummary summary;
  summary.started = platform::core::DateTime::now();
  // Whichever way the run ends, it is the last run from here on.
  struct Publish {
    Shared& shared;
    RunSummary& summary;
    const std::stop_token& stop;
    ~Publish() {
      summary.finished = platform::core::DateTime::now();
      summary.stopped = stop.stop_requested();
      std::lock_guard lock(shared.lastRunMu);
      shared.lastRun = std::move(summary);
    }
  } publish{*shared_, summary, options_.stop};

  print("Running DailyQuoteExpirationCheck...");
  for (const auto& job : reminderJobs()) {
    // Its own day first, then each day it may have been missed on.
    for (std::int64_t late = 0; late <= options_.catchupDays; ++late) {
      if (options_.stop.stop_requested()) return;
      const std::int64_t offset = job.DayOffset - late;
      auto each = [&](const auto& quotes) {
        if (!quotes) {
          std::string line =
              fmt::format("Error getting quotes for day offset {}: {}", offset, quotes.error().text());
          note(summary, line);
          print(line);
          return;
        }
        for (const auto& row : *quotes) {
          // Between reminders, never inside one.
          if (options_.stop.stop_requested()) return;
          if (late > 0) {
            // A missed day: only what the rules would still send today. The
            // row's date and the offset that found it give the database's
            // today.
            const Day validUntil = row.ValidUntil.calendarDay();
            const Day today = validUntil - std::chrono::days(offset);
            if (sendDay(job, validUntil, row.LatestReminderType, today, options_.catchupDays) != today) continue;
          }
          remind(ctx, row, job, late, summary);
        }
      };
      auto listCtx = ctx.withTimeout(options_.dbCallLimit);
      if (offset < 0) {
        each(queries_.GetRecentlyExpiredQuotesOnDay(listCtx, Value(-offset)));
      } else {
        each(queries_.GetExpiringSoonQuotesOnDay(listCtx, Value(offset)));
      }
    }
  }
}

Status Reminders::send(const Context& ctx, std::int32_t quoteID, QuoteReminderType reminderType,
                       const std::string& recipient, const std::string& subject, const std::string& templateName,
                       const Value& templateData, const std::optional<std::string>& username) const {
  if (platform::core::trimSpace(recipient).empty()) return fail("recipient email is required");
  if (templateData.isNull()) return fail("template data is required");
  if (reminderType.value < 1 || reminderType.value > 3) {
    return fail(fmt::format("invalid reminder type: {}", reminderType.String()));
  }
  auto bounded = [&] { return ctx.withTimeout(options_.dbCallLimit); };
  const std::int32_t kind = reminderType.value;

  // The reservation: under the lock, no earlier row of this kind, then this
  // reminder's row written and committed before any mail goes out. From the
  // commit on, every run in every process finds it, whatever becomes of this
  // one's connections or of the process itself.
  std::int64_t reserved = 0;
  {
    const ReminderLocks& locks = options_.locks != nullptr ? *options_.locks : shared_->ownLocks;
    auto held = locks.acquire(bounded(), quoteID, reminderType.value);
    if (!held) return fail(wrap("failed to lock reminder", held.error()));

    auto sent = queries_.GetQuoteRemindersByType(bounded(), {quoteID, kind});
    if (!sent) return fail(wrap("failed to check existing reminders", sent.error()));
    if (!sent->empty()) {
      return fail(Error(fmt::format("reminder of type {} already sent for quote {}", reminderType.String(), quoteID),
                        errAlreadySent()));
    }

    kel::db::InsertQuoteReminderParams record{
        quoteID, kind, platform::core::DateTime::now().utc(),
        username ? platform::core::Nullable<std::string>(*username) : platform::core::Nullable<std::string>()};
    auto inserted = queries_.InsertQuoteReminder(bounded(), record);
    if (!inserted) return fail(wrap("failed to record reminder", inserted.error()));
    reserved = inserted->LastInsertId().value_or(0);

    // A lock that went with its connection before the commit may have let
    // another run find no row and send; this run then stands back.
    if (auto st = (*held)->release(bounded()); !st) {
      return fail(withdraw(reserved, wrap("failed to keep reminder lock", st.error())));
    }
  }  // the lock goes here: the committed row keeps every other run off

  InFlight<Shared> underWay(*shared_);
  // From the reservation on, the mail goes its way whatever happens to the
  // caller: a cancelled send would leave a record whose mail may or may not
  // have gone. Only the caller's deadline and the send's limit bound it.
  auto sendCtx = Context::background().withTimeout(options_.sendLimit);
  if (auto d = ctx.deadline()) sendCtx = sendCtx.withDeadline(*d);
  auto st = sender_.SendTemplateEmail(sendCtx, recipient, subject, templateName, templateData, {}, {});
  if (st) return {};
  Error failed = wrap("failed to send email", st.error());
  if (platform::core::is(st.error(), kel::email::errOutcomeUnknown())) {
    // Sending again could make two: the row stays, and the mail may be lost.
    return fail(Error(failed.text() + "; the mail may not have gone, but it stays recorded and will not be sent again",
                      failed));
  }
  // Refused for sure: withdraw the row so that a later run tries again.
  return fail(withdraw(reserved, failed));
}

Error Reminders::withdraw(std::int64_t reserved, Error why) const {
  auto ctx = Context::background().withTimeout(options_.dbCallLimit);
  if (auto del = queries_.DeleteQuoteReminder(ctx, static_cast<std::int32_t>(reserved)); !del) {
    return Error(fmt::format("{}; its record could not be withdrawn, so it will not be retried: {}", why.text(),
                             del.error().text()),
                 why);
  }
  return why;
}

}  // namespace kel::reminders
