#include "cmd/server/preview.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "internal/kel/reminders/reminders.hpp"

namespace {

using platform::core::Context;
using platform::core::Result;
using platform::core::Status;
using platform::core::Value;
namespace db = kel::db;
namespace rem = kel::reminders;

// Reports instead of sending: the message is taken to have gone out (its
// template is checked on its own).
struct PreviewSender final : rem::EmailSender {
  Status SendTemplateEmail(const Context&, const std::string&, const std::string&, const std::string&, const Value&,
                           const std::vector<std::string>&, const std::vector<std::string>&) const override {
    return {};
  }
};

// Reads through to the database; the record is taken to be written.
struct ReadOnlyQueries final : rem::ReminderQueriesOver<const rem::ReminderQueries&> {
  using rem::ReminderQueriesOver<const rem::ReminderQueries&>::ReminderQueriesOver;
  Result<db::ExecResult> InsertQuoteReminder(const Context&, const db::InsertQuoteReminderParams&) const override {
    return db::ExecResult(1, 1);
  }
  Result<db::ExecResult> DeleteQuoteReminder(const Context&, std::int32_t) const override {
    return db::ExecResult(0, 1);
  }
};

// The real session's reads, and no lock: a preview keeps no run waiting.
struct ReadOnlySession final : rem::ReminderSession {
  explicit ReadOnlySession(std::unique_ptr<rem::ReminderSession> real) : real(std::move(real)), q(this->real->queries()) {}
  const rem::ReminderQueries& queries() const override { return q; }
  Result<std::unique_ptr<rem::ReminderLock>> lock(const Context&, std::int32_t, std::int64_t) override {
    return std::unique_ptr<rem::ReminderLock>(std::make_unique<rem::NoReminderLock>());
  }
  bool exclusive() const override { return true; }
  bool broken() const override { return real->broken(); }
  std::unique_ptr<rem::ReminderSession> real;
  ReadOnlyQueries q;
};

struct ReadOnlyDatabase final : rem::ReminderDatabase {
  explicit ReadOnlyDatabase(const rem::ReminderDatabase& real) : real(real) {}
  Result<std::vector<rem::DueQuote>> dueQuotes(const Context& ctx, const rem::quoteReminderJob& rule,
                                               int catchupDays) const override {
    return real.dueQuotes(ctx, rule, catchupDays);
  }
  Result<std::unique_ptr<rem::ReminderSession>> session(const Context& ctx) const override {
    auto s = real.session(ctx);
    if (!s) return platform::core::fail(s.error());
    return std::unique_ptr<rem::ReminderSession>(std::make_unique<ReadOnlySession>(std::move(*s)));
  }
  std::optional<std::string> off() const override { return real.off(); }
  const rem::ReminderDatabase& real;
};

void line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int previewReminders(const rem::ReminderDatabase& database, const kel::email::Mailer& mail, int catchupDays,
                     std::stop_token stop) {
  PreviewSender sender;
  ReadOnlyDatabase readOnly(database);
  int due = 0, wouldSend = 0;
  rem::ReminderOptions options;
  options.stop = std::move(stop);
  options.catchupDays = catchupDays;
  // Only the run's own failures to list quotes (or its being off) are worth
  // repeating; the per-quote lines would claim sends that do not happen.
  options.out = [](std::string_view l) {
    if (l.starts_with("Error getting quotes") || l.starts_with("Reminders are off")) line(std::string(l));
  };
  options.observe = [&](const rem::ReminderOutcome& o) {
    ++due;
    std::string verdict;
    // The run's own mail template, read and run as a send would: a broken
    // one would fail every run.
    auto rendered = o.result ? mail.RenderTemplate(o.templateName, o.templateData)
                             : Result<std::string>(std::string());
    if (o.result && !rendered) {
      verdict = "would fail: " + rendered.error().text();
    } else if (o.result) {
      ++wouldSend;
      verdict = "would send";
    } else if (platform::core::is(o.result.error(), rem::errAlreadySent())) {
      verdict = "already sent";
    } else {
      verdict = "would fail: " + o.result.error().text();
    }
    std::string late = o.daysLate == 0 ? "" : fmt::format(" (caught up, due {} day(s) ago)", o.daysLate);
    line(fmt::format("quote {} {}{} to <{}> subject \"{}\" template {}: {}", o.quoteID, o.kind.String(), late,
                     o.recipient, o.subject, o.templateName, verdict));
  };
  rem::Reminders run(readOnly, sender, std::move(options));
  line("Reminder preview: nothing is sent or recorded.");
  run.run();
  line(fmt::format("{} reminder(s) due today, {} would be sent.", due, wouldSend));
  return 0;
}
