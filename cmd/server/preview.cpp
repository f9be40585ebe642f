#include "cmd/server/preview.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "internal/kel/email/email_service.hpp"
#include "internal/kel/handlers/quotes/quotes_handler.hpp"

namespace {

using platform::core::Context;
using platform::core::Result;
using platform::core::Status;
using platform::core::Value;
namespace db = kel::db;

// Reports instead of sending: the message is taken to have gone out (its
// template is checked on its own).
struct PreviewSender final : handlers::EmailSender {
  Status SendTemplateEmail(const Context&, const std::string&, const std::string&, const std::string&, const Value&,
                           const std::vector<std::string>&, const std::vector<std::string>&) const override {
    return {};
  }
};

// Reads through to the database; the record is taken to be written.
struct ReadOnlyQueries final : handlers::ForwardingQuoteQueries {
  explicit ReadOnlyQueries(const handlers::QuoteQueries& next) : handlers::ForwardingQuoteQueries(next) {}
  Result<db::ExecResult> InsertQuoteReminder(const Context&, const db::InsertQuoteReminderParams&) const override {
    return db::ExecResult{};
  }
  Status DeleteQuoteReminder(const Context&, std::int32_t) const override { return {}; }
};

void line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int previewReminders(const handlers::QuoteQueries& queries, const kel::templates::TemplateManager& tmpl,
                     const kel::email::EmailService& mail, int catchupDays, std::stop_token stop) {
  PreviewSender sender;
  ReadOnlyQueries readOnly(queries);
  int due = 0, wouldSend = 0;
  handlers::ReminderOptions options;
  options.stop = std::move(stop);
  options.catchupDays = catchupDays;
  // Only the run's own failures to list quotes are worth repeating; the
  // per-quote lines would claim sends that do not happen.
  options.out = [](std::string_view l) {
    if (l.starts_with("Error getting quotes")) line(std::string(l));
  };
  options.observe = [&](const handlers::ReminderOutcome& o) {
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
    } else if (platform::core::is(o.result.error(), kel::reminders::errAlreadySent())) {
      verdict = "already sent";
    } else {
      verdict = "would fail: " + o.result.error().text();
    }
    std::string late = o.daysLate == 0 ? "" : fmt::format(" (caught up, due {} day(s) ago)", o.daysLate);
    line(fmt::format("quote {} {}{} to <{}> subject \"{}\" template {}: {}", o.quoteID, o.kind.String(), late,
                     o.recipient, o.subject, o.templateName, verdict));
  };
  auto handler = handlers::NewQuotesHandler(readOnly, tmpl, sender, std::move(options));
  line("Reminder preview: nothing is sent or recorded.");
  handler.DailyQuoteExpirationCheck();
  line(fmt::format("{} reminder(s) due today, {} would be sent.", due, wouldSend));
  return 0;
}
