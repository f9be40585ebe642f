// The reminder run: the rules of reminder_rules.hpp, each a day offset, a
// kind, a subject and a mail template; each quote due on a rule's day (or
// caught up on a later one) gets that kind at most once.
#include "internal/kel/reminders/reminders.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/core/unicode.hpp"
#include "platform/sql/server_error.hpp"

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

// What the object owns and its copies would share: the run's turn, the
// count of reminders under way, the withdrawals still owed, and the one
// writer of its lines.
struct Reminders::Shared {
  std::mutex runMu;
  std::mutex skipMu;
  bool skipSaid = false;  // a skip was reported since the last run began
  std::mutex outMu;
  std::mutex inFlightMu;
  std::condition_variable inFlightDone;
  int inFlight = 0;
  std::mutex lastRunMu;
  std::optional<RunSummary> lastRun;
  struct Owed {
    std::int64_t id;
    std::int32_t quoteID;
    QuoteReminderType kind;
  };
  std::mutex owedMu;
  std::vector<Owed> owed;
};

// The session a run's reminders go over, opened when first needed and
// opened anew after one whose connection can no longer be trusted.
class Reminders::Slot {
 public:
  explicit Slot(const ReminderDatabase& db) : db_(db) {}
  Result<ReminderSession*> get(const Context& ctx) {
    if (session_ && session_->broken()) session_.reset();
    if (!session_) {
      auto opened = db_.session(ctx);
      if (!opened) return fail(opened.error());
      session_ = std::move(*opened);
    }
    return session_.get();
  }
  // After a call whose outcome nobody knows.
  void drop() { session_.reset(); }

 private:
  const ReminderDatabase& db_;
  std::unique_ptr<ReminderSession> session_;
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

// A line is one journal entry: a relay's multi-line reply or an address with
// control characters must not start another.
std::string oneLine(std::string_view line) {
  std::string out(line);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

// A call that must run whatever a stop says (the read-back of a record, the
// mail once recorded) keeps only the caller's deadline.
Context uncancelled(const Context& ctx, std::chrono::milliseconds limit) {
  auto c = Context::background().withTimeout(limit);
  if (auto d = ctx.deadline()) c = c.withDeadline(*d);
  return c;
}

Error alreadySent(QuoteReminderType kind, std::int32_t quoteID) {
  return Error(fmt::format("reminder of type {} already sent for quote {}", kind.String(), quoteID), errAlreadySent());
}

}  // namespace

Reminders::Reminders(const ReminderDatabase& database, const EmailSender& sender, ReminderOptions options)
    : database_(database), sender_(sender), options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

bool Reminders::awaitInFlight(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->inFlightMu);
  return shared_->inFlightDone.wait_for(lock, limit, [&] { return shared_->inFlight == 0; });
}

void Reminders::print(std::string_view line) const {
  if (options_.out) return options_.out(oneLine(line));
  // One write per line, and one writer at a time: a pipe or a journal must
  // never see two runs' lines mixed within a line.
  std::string whole = oneLine(line);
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
  ++summary.failed;
  if (summary.failures.size() < RunSummary::kMaxLines) {
    summary.failures.push_back(oneLine(failureLine));
  } else {
    ++summary.moreFailures;
  }
}

void Reminders::remind(const Context& ctx, Slot& slot, const DueQuote& row, const quoteReminderJob& rule,
                       std::int64_t daysLate, RunSummary& summary) const {
  const QuoteReminderType kind = rule.ReminderType;
  Value data(Map{
      {"CustomerName", Value(std::string(platform::core::trimSpace(row.CustomerName)))},
      {"SubmissionDate", Value(mailDate(row.DateIssued))},
      {"ExpiryDate", Value(mailDate(row.ValidUntil))},
      {"QuoteRef", Value(row.EnquiryRef)},
  });
  std::string subject = fillSubject(rule.Subject, row.EnquiryRef);
  std::string tmpl(rule.Template);
  Status st = sendOn(slot, ctx, row.DocumentID, kind, row.CustomerEmail, subject, tmpl, data, std::nullopt,
                     daysLate > 0);
  if (st) {
    ++summary.sent;
    print(fmt::format("{} sent and recorded for quote {}", kind.String(), row.DocumentID));
  } else {
    std::string line =
        fmt::format("Error sending {} for quote {}: {}", kind.String(), row.DocumentID, st.error().text());
    if (platform::core::is(st.error(), errAlreadySent())) {
      ++summary.alreadySent;
    } else {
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
  // One run at a time: a relay that never answers must not have a new run,
  // with its own sockets and connections, start beside it every minute. The
  // daily run that finds one going is covered by the next minute's, which
  // follows the same rules.
  std::unique_lock turn(shared_->runMu, std::try_to_lock);
  {
    std::unique_lock said(shared_->skipMu);
    if (!turn.owns_lock()) {
      if (std::exchange(shared_->skipSaid, true)) return;
      said.unlock();
      print("Reminder run skipped: the previous run is still going");
      return;
    }
    shared_->skipSaid = false;
  }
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
  if (auto why = database_.off()) {
    note(summary, *why);
    print(*why);
    return;
  }
  retryWithdrawals(ctx);
  Slot slot(database_);
  for (const auto& rule : reminderJobs()) {
    if (options_.stop.stop_requested()) return;
    auto quotes = database_.dueQuotes(ctx.withTimeout(options_.dbCallLimit), rule, options_.catchupDays);
    if (!quotes) {
      std::string line = fmt::format("Error getting quotes for day offset {}: {}", rule.DayOffset,
                                     quotes.error().text());
      note(summary, line);
      print(line);
      continue;
    }
    for (const auto& row : *quotes) {
      // Between reminders, never inside one.
      if (options_.stop.stop_requested()) return;
      const std::int64_t late = rule.DayOffset - row.DaysAhead;
      if (late > 0) {
        // A missed day: only what the rules would still send today.
        const Day validUntil = row.ValidUntil.calendarDay();
        const Day today = validUntil - std::chrono::days(row.DaysAhead);
        std::optional<Day> issued;
        if (!row.DateIssued.isZero()) issued = row.DateIssued.calendarDay();
        if (sendDay(rule, validUntil, issued, row.LatestReminderType, today, options_.catchupDays) != today) continue;
      }
      remind(ctx, slot, row, rule, late, summary);
    }
  }
}

Status Reminders::send(const Context& ctx, std::int32_t quoteID, QuoteReminderType reminderType,
                       const std::string& recipient, const std::string& subject, const std::string& templateName,
                       const Value& templateData, const std::optional<std::string>& username) const {
  Slot slot(database_);
  return sendOn(slot, ctx, quoteID, reminderType, recipient, subject, templateName, templateData, username, false);
}

Status Reminders::sendOn(Slot& slot, const Context& ctx, std::int32_t quoteID, QuoteReminderType reminderType,
                         const std::string& recipient, const std::string& subject, const std::string& templateName,
                         const Value& templateData, const std::optional<std::string>& username,
                         bool caughtUp) const {
  if (platform::core::trimSpace(recipient).empty()) return fail("recipient email is required");
  if (templateData.isNull()) return fail("template data is required");
  if (reminderType.value < 1 || reminderType.value > 3) {
    return fail(fmt::format("invalid reminder type: {}", reminderType.String()));
  }
  if (auto why = database_.off()) return fail(*why);
  auto bounded = [&] { return ctx.withTimeout(options_.dbCallLimit); };
  const auto kind = static_cast<std::int32_t>(reminderType.value);

  // The reservation: under the lock, over the lock's connection, no earlier
  // row of this kind, then this reminder's row written and committed before
  // any mail goes out. From the commit on, every run in every process finds
  // it, whatever becomes of this one's connections or of the process itself.
  std::int64_t reserved = 0;
  {
    auto session = slot.get(bounded());
    if (!session) return fail(wrap("failed to lock reminder", session.error()));
    const ReminderQueries& q = (*session)->queries();
    // The session goes (when a call leaves it in doubt) only after the lock
    // that lives on it: declared first, it ends last.
    struct DropAfter {
      Slot& slot;
      bool doubtful = false;
      ~DropAfter() {
        if (doubtful) slot.drop();
      }
    } drop{slot};
    auto held = (*session)->lock(bounded(), quoteID, reminderType.value);
    if (!held) return fail(wrap("failed to lock reminder", held.error()));

    // A kind caught up late must also not overtake a later one recorded
    // since the list was read.
    auto sent = caughtUp ? q.GetQuoteRemindersFromType(bounded(), {quoteID, kind})
                         : q.GetQuoteRemindersByType(bounded(), {quoteID, kind});
    if (!sent) {
      if (!platform::sql::refusedByServer(sent.error())) drop.doubtful = true;
      return fail(wrap("failed to check existing reminders", sent.error()));
    }
    for (const auto& r : *sent) {
      if (r.ReminderType == kind) return fail(alreadySent(reminderType, quoteID));
    }
    if (!sent->empty()) {
      return fail(Error(fmt::format("a later reminder ({}) is recorded for quote {}, so {} is no longer due",
                                    QuoteReminderType{sent->front().ReminderType}.String(), quoteID,
                                    reminderType.String()),
                        errAlreadySent()));
    }

    kel::db::InsertQuoteReminderParams record{
        quoteID, kind, platform::core::DateTime::now().utc(),
        username ? platform::core::Nullable<std::string>(*username) : platform::core::Nullable<std::string>()};
    // A stop may cut the record short like any other call; what the server
    // did is then read back below, never assumed.
    auto inserted = q.InsertQuoteReminder(bounded(), record);
    if (inserted) {
      reserved = inserted->LastInsertId().value_or(0);
    } else {
      const Error& err = inserted.error();
      const auto number = platform::sql::errorNumber(err);
      // With the unique key, the key decides: a second record of the kind is
      // refused, and a conflict on a cluster means another node's won.
      if (number == platform::sql::kDuplicateKey) return fail(alreadySent(reminderType, quoteID));
      if (number == platform::sql::kDeadlock) {
        return fail(Error(fmt::format("reminder of type {} was recorded by another run at the same time for quote {}",
                                      reminderType.String(), quoteID),
                          errAlreadySent()));
      }
      if (platform::sql::refusedByServer(err)) return fail(wrap("failed to record reminder", err));
    }
    if (!inserted || reserved <= 0) {
      Error failed = wrap("failed to record reminder", inserted ? Error("the server gave no id") : inserted.error());
      // The reply was lost (or gave no id). While the lock is still this
      // run's, a row of this kind on its connection can only be this run's
      // own; where the key alone guards, a row found may be another run's,
      // so nothing goes.
      auto back = q.GetQuoteRemindersByType(uncancelled(ctx, options_.dbCallLimit), {quoteID, kind});
      if (back && back->empty()) return fail(failed);  // nothing recorded: a later run tries again
      if (!back || back->size() != 1 || !(*session)->exclusive()) {
        drop.doubtful = true;
        return fail(Error(failed.text() +
                              "; whether it was recorded is unknown, so it is not sent, and if it was it will not be "
                              "sent again",
                          failed));
      }
      reserved = back->front().ID;
    }

    // A lock that went with its connection before the commit may have let
    // another run find no row and send; this run then stands back.
    if (auto st = (*held)->release(bounded()); !st) {
      return fail(withdraw(slot, reserved, quoteID, reminderType, wrap("failed to keep reminder lock", st.error())));
    }
  }  // the committed row keeps every other run off

  InFlight<Shared> underWay(*shared_);
  // From the reservation on, the mail goes its way whatever happens to the
  // caller: a cancelled send would leave a record whose mail may or may not
  // have gone. Only the caller's deadline and the send's limit bound it.
  auto st = sender_.SendTemplateEmail(uncancelled(ctx, options_.sendLimit), recipient, subject, templateName,
                                      templateData, {}, {});
  if (st) return {};
  Error failed = wrap("failed to send email", st.error());
  if (platform::core::is(st.error(), kel::email::errOutcomeUnknown())) {
    // Sending again could make two: the row stays, and the mail may be lost.
    return fail(Error(failed.text() + "; the mail may not have gone, but it stays recorded and will not be sent again",
                      failed));
  }
  // Refused for sure: withdraw the row so that a later run tries again.
  return fail(withdraw(slot, reserved, quoteID, reminderType, failed));
}

Result<bool> Reminders::deleteRecord(Slot& slot, const Context& ctx, std::int64_t id) const {
  auto session = slot.get(ctx);
  if (!session) return fail(session.error());
  auto del = (*session)->queries().DeleteQuoteReminder(ctx, static_cast<std::int32_t>(id));
  if (!del) {
    if (!platform::sql::refusedByServer(del.error())) slot.drop();
    return fail(del.error());
  }
  return del->RowsAffected().value_or(0) == 1;
}

Error Reminders::withdraw(Slot& slot, std::int64_t reserved, std::int32_t quoteID, QuoteReminderType kind,
                          Error why) const {
  auto deleted = deleteRecord(slot, Context::background().withTimeout(options_.dbCallLimit), reserved);
  if (deleted && *deleted) return why;
  if (deleted) {
    // Nothing left to delete: no later run can be held off by it.
    return Error(fmt::format("{}; its record (id {}) was already gone", why.text(), reserved), why);
  }
  {
    std::lock_guard lock(shared_->owedMu);
    shared_->owed.push_back({reserved, quoteID, kind});
  }
  return Error(fmt::format("{}; its record (id {}) could not be withdrawn yet, so it is tried again at the next run "
                           "and at stop: {}",
                           why.text(), reserved, deleted.error().text()),
               why);
}

void Reminders::retryWithdrawals(const Context& ctx) const {
  std::vector<Shared::Owed> owed;
  {
    std::lock_guard lock(shared_->owedMu);
    owed.swap(shared_->owed);
  }
  if (owed.empty()) return;
  Slot slot(database_);
  std::vector<Shared::Owed> still;
  for (const auto& o : owed) {
    auto st = deleteRecord(slot, ctx.withTimeout(options_.dbCallLimit), o.id);
    if (st) {
      print(fmt::format("Withdrew the record of {} for quote {} (id {}), so a later run sends it", o.kind.String(),
                        o.quoteID, o.id));
    } else {
      still.push_back(o);
      print(fmt::format("Error withdrawing the record of {} for quote {} (id {}): {}; it is tried again at the next "
                        "run and at stop",
                        o.kind.String(), o.quoteID, o.id, st.error().text()));
    }
  }
  std::lock_guard lock(shared_->owedMu);
  shared_->owed.insert(shared_->owed.end(), still.begin(), still.end());
}

}  // namespace kel::reminders
