#include "cmd/server/settings.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/kel/reminders/reminder_rules.hpp"
#include "platform/core/path.hpp"

namespace {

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

}  // namespace

std::span<const Setting> settings() { return kSettings; }

std::string setting(std::string_view name) {
  for (const Setting& s : kSettings) {
    if (s.name != name) continue;
    const char* v = std::getenv(std::string(name).c_str());
    return (v == nullptr || *v == '\0') ? std::string(s.fallback) : std::string(v);
  }
  // A name missing from the table is a programming error, found by the first test.
  std::fprintf(stderr, "unknown setting %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

platform::sql::Config databaseSettings() {
  return {
      .host = setting("DB_HOST"),
      .port = setting("DB_PORT"),
      .user = setting("DB_USER"),
      .password = setting("DB_PASSWORD"),
      .schema = setting("DB_NAME"),
      .maxIdle = static_cast<std::size_t>(databaseIdleConnections().value_or(2)),
  };
}

std::string kelHome() { return setting("KEL_HOME"); }
std::string templatesDir() { return platform::core::joinPath(kelHome(), "templates"); }
std::string staticDir() { return platform::core::joinPath(kelHome(), "static"); }
std::string pdfDir() {
  std::string dir = setting("PDF_DIR");
  return dir.empty() ? platform::core::joinPath(kelHome(), "webroot/pdf") : dir;
}

platform::core::Result<int> wholeNumberSetting(std::string_view name, int max, std::string_view unit) {
  std::string text = setting(name);
  int n = 0;
  bool digits = !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) n = std::stoi(text);
  if (!digits || n > max) {
    return platform::core::fail(
        fmt::format("{} must be a whole number of {} from 0 to {}, not \"{}\"", name, unit, max, text));
  }
  return n;
}

platform::core::Result<int> reminderCatchupDays() {
  return wholeNumberSetting("REMINDER_CATCHUP_DAYS", kel::reminders::kMaxCatchupDays, "days");
}

platform::core::Result<int> databaseIdleConnections() {
  return wholeNumberSetting("DB_MAX_IDLE_CONNS", 1000, "connections");
}
