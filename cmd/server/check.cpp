/*
 * Makes one pass over the set-up: checkSetup lists the settings, reads them, then tries the
 * database, the page templates, the mail templates and the relay, in that order. Every step hands
 * its outcome to one shared Report, which prints it straight away and remembers a failure; that
 * flag alone decides the closing line and the exit status. A failed step does not end the pass.
 * Only what depends on it is skipped, such as the database checks when the pool does not open.
 */
#include "cmd/server/check.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/server/database_setup.hpp"
#include "cmd/server/settings.hpp"
#include "internal/kel/db/db.hpp"
#include "internal/kel/email/mailer.hpp"
#include "internal/kel/reminders/sql_reminder_database.hpp"
#include "internal/kel/templates/template_manager.hpp"
#include "platform/core/context.hpp"
#include "platform/sql/pool.hpp"

using platform::core::Context;
using platform::core::fail;
using platform::core::Status;
using platform::core::wrap;

namespace {

// No check may hang the operator's terminal: a silent server fails the check.
constexpr auto kCheckLimit = std::chrono::seconds(10);

// The flag only ever goes from true to false, so a later "ok" cannot hide an earlier failure.
class Report {
 public:
  void line(std::string_view what, const Status& st) {
    if (!st) ok_ = false;
    std::string text = fmt::format("{}: {}\n", what, st ? std::string("ok") : st.error().text());
    std::fputs(text.c_str(), stdout);
  }
  // Said, but not a failure: the service runs, with less than it promises.
  void warn(std::string_view what, std::string_view text) {
    std::fputs(fmt::format("{}: warning: {}\n", what, text).c_str(), stdout);
  }
  // Prints a value for the operator to read; like a warning, it leaves the exit status alone.
  void info(std::string_view what, std::string_view text) {
    std::fputs(fmt::format("{}: {}\n", what, text).c_str(), stdout);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

// One deadline covers the whole function, not each query: if the ping takes 9 of the 10 seconds,
// everything after it shares the last one.
void checkDatabase(platform::sql::Pool& pool, Report& report) {
  Context ctx = Context::background().withTimeout(kCheckLimit);
  Status ping = pool.ping(ctx);
  report.line("database ping", ping ? ping : fail(wrap("failed to ping database", ping.error())));
  // After a failed ping the later queries would most likely fail for the same reason, so one line
  // has to do.
  if (!ping) return;
  const kel::db::Queries q = kel::db::New(pool);
  const platform::core::Value week(std::int64_t{7});
  // A default Status counts as ok. The chain below stops at the first query that fails, so one
  // line stands for all four lists and names just that first failure; the lists after it are not
  // tried.
  Status lists;
  if (auto r = q.GetExpiringSoonQuotes(ctx, week); !r) {
    lists = fail(wrap("failed to get expiring soon quotes", r.error()));
  } else if (auto r = q.GetRecentlyExpiredQuotes(ctx, platform::core::Value(std::int64_t{60})); !r) {
    lists = fail(wrap("failed to get recently expired quotes", r.error()));
  } else if (auto r = q.GetExpiringSoonQuotesOnDay(ctx, week); !r) {
    lists = fail(wrap("failed to get quotes expiring on a day", r.error()));
  } else if (auto r = q.GetRecentlyExpiredQuotesOnDay(ctx, week); !r) {
    lists = fail(wrap("failed to get quotes expired on a day", r.error()));
  }
  report.line("database quote lists", lists);

  // Settings that cannot be read fail the check, while settings that are read but weaken the
  // promise only warn.
  if (auto d = readServerDurability(ctx, pool); !d) {
    report.line("database durability settings", platform::core::fail(d.error()));
  } else {
    report.info("database autocommit (server default)", d->autocommit);
    report.info("database innodb_flush_log_at_trx_commit", d->flushLogAtCommit);
    for (const auto& w : durabilityWarnings(*d)) report.warn("database durability", w);
  }
  if (auto g = kel::reminders::readAtMostOnce(ctx, pool); !g) {
    report.line("reminders at most once", platform::core::fail(g.error()));
  } else {
    report.info("quote_reminders unique key on (quote_id, reminder_type)", g->uniqueKey ? "yes" : "no");
    report.info("reminders at most once", g->describe());
    // At most one of the two warnings is given: the missing key is brought up only when off() has
    // nothing to report.
    if (auto off = g->off()) {
      report.warn("reminders", *off);
    } else if (!g->uniqueKey) {
      report.warn("reminders",
                  "only the named locks keep reminders at most once, and only on this one server; "
                  "db/migrations/001_quote_reminders_unique.sql adds the unique key");
    }
  }
  if (auto missing = missingPrivileges(ctx, pool); !missing) {
    report.line("database privileges", platform::core::fail(missing.error()));
  } else if (missing->empty()) {
    report.line("database privileges", {});
  } else {
    // Each missing right is a failure here, so the exit status becomes 1; start-up logs the same
    // lines as warnings and goes on.
    for (const auto& m : *missing) report.line("database privileges", platform::core::fail(m));
  }
}

}  // namespace

int checkSetup() {
  std::fputs("Settings:\n", stdout);
  // Listed before readSettings judges them, so the operator sees the values first and any refusal
  // below.
  for (const Setting& s : settings()) {
    std::string value = setting(s.name);
    // An empty secret is told apart from a set one, so a forgotten password shows up without the
    // value being printed.
    if (s.secret) value = value.empty() ? "(empty)" : "(set, not shown)";
    std::fputs(fmt::format("  {}={}\n", s.name, value).c_str(), stdout);
  }
  std::fputs("Checks:\n", stdout);
  Report report;
  // A setting start-up would refuse is named; the checks go on with its
  // default, to say what else is wrong.
  std::vector<platform::core::Error> refused;
  // From here on this local hides the settings() function that the loop above calls.
  const Settings settings = readSettings(refused);
  if (refused.empty()) report.line("settings", {});
  for (const auto& e : refused) report.line("settings", fail(e));

  auto pool = platform::sql::Pool::open(settings.database);
  if (!pool) {
    report.line("database", fail(wrap("failed to connect to database", pool.error())));
  } else {
    checkDatabase(**pool, report);
  }

  auto tmpl = kel::templates::NewTemplateManager(settings.templatesDir);
  report.line(fmt::format("page templates ({})", settings.templatesDir),
              tmpl ? Status{} : fail(wrap("failed to initialize templates", tmpl.error())));

  const kel::email::MailTemplates mailTemplates(settings.mailTemplateDir);
  report.line(fmt::format("mail templates ({})", settings.mailTemplateDir), mailTemplates.checkAll());
  const kel::email::Mailer mailer(settings.mail, mailTemplates);
  report.line(fmt::format("mail relay ({}:{})", settings.mail.SMTPHost, settings.mail.SMTPPort), mailer.CheckRelay());

  std::fputs(report.ok() ? "All checks passed\n" : "Some checks failed\n", stdout);
  return report.ok() ? 0 : 1;
}
