/*
 * Turns environment variables into one Settings value. A table holds the names and defaults,
 * setting looks up one as text, and parseWholeNumber reads the numbers. Numbers outside their
 * range go one of two ways: some are reported as errors for the caller, others quietly take the
 * default. readSettings ties these together and derives directories from the home directory.
 */
#include "cmd/server/settings.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/kel/email/mail_templates.hpp"
#include "internal/kel/reminders/reminder_rules.hpp"
#include "platform/core/path.hpp"

namespace {

// A setting must be listed here before it can be read. The numeric defaults appear again as
// fallbacks in readSettings, so change both together.
constexpr Setting kSettings[] = {
    {"DB_HOST", "localhost"},
    {"DB_PORT", "3306"},
    {"DB_USER", "kel"},
    {"DB_PASSWORD", "", true},
    {"DB_NAME", "kel"},
    {"DB_MAX_IDLE_CONNS", "2"},
    {"PORT", "8080"},
    {"LISTEN_ADDRESS", ""},
    {"KEL_HOME", "."},
    {"PDF_DIR", ""},
    {"MAIL_TEMPLATE_DIR", ""},
    {"SHUTDOWN_GRACE_SECONDS", "30"},
    {"HTTP_WORKERS", "64"},
    {"HTTP_OUTPUT_BUDGET_MIB", "64"},
    {"SMTP_HOST", ""},
    {"SMTP_PORT", "25"},
    {"SMTP_USER", ""},
    {"SMTP_PASS", "", true},
    {"SMTP_FROM", ""},
    {"SMTP_DEFAULT_BCC_1", ""},
    {"SMTP_DEFAULT_BCC_2", ""},
    {"REMINDER_CATCHUP_DAYS", "0"},
};

// A number from `min` to `max`, or the error start-up stops with.
platform::core::Result<std::int64_t> boundedSetting(std::string_view name, std::int64_t min, std::int64_t max,
                                                    std::string_view unit) {
  std::string text = setting(name);
  auto n = parseWholeNumber(text);
  // Both ends are allowed. For DB_MAX_IDLE_CONNS, 0 and 1000 pass, while "1001", "-1" and "ten"
  // give the error with the text as it was set.
  if (!n || *n < min || *n > max) {
    return platform::core::fail(
        fmt::format("{} must be a whole number of {} from {} to {}, not \"{}\"", name, unit, min, max, text));
  }
  return *n;
}

// A number within the range, or the default where it is not one: settings
// that have always fallen back rather than stopped start-up.
std::int64_t numberOr(std::string_view name, std::int64_t min, std::int64_t max, std::int64_t fallback) {
  auto n = parseWholeNumber(setting(name));
  // HTTP_WORKERS=0 lies below its minimum of 1 and so gives 64, as "many" does.
  return n && *n >= min && *n <= max ? *n : fallback;
}

}  // namespace

std::span<const Setting> settings() { return kSettings; }

std::string setting(std::string_view name) {
  for (const Setting& s : kSettings) {
    if (s.name != name) continue;
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. The
    // value is copied too, so callers hold no pointer into the environment.
    const char* v = std::getenv(std::string(name).c_str());
    return (v == nullptr || *v == '\0') ? std::string(s.fallback) : std::string(v);
  }
  // A name missing from the table is a programming error, found by the first test.
  std::fprintf(stderr, "unknown setting %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

// "+5" gives 5 and "-5" gives -5; "+-5", "+", "5 " and the empty string give nothing.
std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // from_chars takes a leading "-" itself; after a "+" nothing but digits may come.
  if (digits.empty() || (digits.front() == '-' && digits.data() != text.data())) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The first test catches numbers beyond 64 bits and text without digits; the second catches
  // leftovers, as in "12x", where parsing stops at the x.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// A refused value does not end the reading: its error is added, a default stands in, and the rest
// is still read. The caller has to look at refused before using the result.
Settings readSettings(std::vector<platform::core::Error>& refused) {
  Settings s;
  auto catchup = boundedSetting("REMINDER_CATCHUP_DAYS", 0, kel::reminders::kMaxCatchupDays, "days");
  if (!catchup) refused.push_back(catchup.error());
  s.reminderCatchupDays = static_cast<int>(catchup.value_or(0));
  auto idle = boundedSetting("DB_MAX_IDLE_CONNS", 0, 1000, "connections");
  if (!idle) refused.push_back(idle.error());

  s.database = {
      .host = setting("DB_HOST"),
      .port = setting("DB_PORT"),
      .user = setting("DB_USER"),
      .password = setting("DB_PASSWORD"),
      .schema = setting("DB_NAME"),
      .maxIdle = static_cast<std::size_t>(idle.value_or(2)),
  };
  s.listenAddress = setting("LISTEN_ADDRESS");
  // The port stays text and is not checked here, unlike the numbers above.
  s.port = setting("PORT");
  s.home = setting("KEL_HOME");
  s.templatesDir = platform::core::joinPath(s.home, "templates");
  s.staticDir = platform::core::joinPath(s.home, "static");
  std::string pdf = setting("PDF_DIR");
  // A PDF_DIR that is set is used as given, not joined to home; only the default lies below it.
  // The mail template directory works the same way.
  s.pdfDir = pdf.empty() ? platform::core::joinPath(s.home, "webroot/pdf") : pdf;
  std::string mailDir = setting("MAIL_TEMPLATE_DIR");
  s.mailTemplateDir = mailDir.empty() ? platform::core::joinPath(s.home, std::string(kel::email::kTemplateDir)) : mailDir;

  s.mail.SMTPHost = setting("SMTP_HOST");
  // Any whole number is kept as given (a port out of range fails the send);
  // anything else is the default.
  s.mail.SMTPPort = parseWholeNumber(setting("SMTP_PORT")).value_or(25);
  s.mail.Username = setting("SMTP_USER");
  s.mail.Password = setting("SMTP_PASS");
  s.mail.FromAddress = setting("SMTP_FROM");
  // These names come from the mail code, and setting aborts on a name missing from the table, so
  // both must be listed there.
  s.mail.DefaultBccs = {setting(kel::email::kBccVariables[0]), setting(kel::email::kBccVariables[1])};

  // Zero is accepted here, while the two settings below start at 1.
  s.shutdownGrace = std::chrono::seconds(numberOr("SHUTDOWN_GRACE_SECONDS", 0, INT32_MAX, 30));
  s.httpWorkers = static_cast<std::size_t>(numberOr("HTTP_WORKERS", 1, (1LL << 40) - 1, 64));
  s.httpOutputBudgetMiB = static_cast<std::size_t>(numberOr("HTTP_OUTPUT_BUDGET_MIB", 1, (1LL << 40) - 1, 64));
  return s;
}
