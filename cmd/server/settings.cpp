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
    {"PORT", "8080"},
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
  };
}

std::string kelHome() { return setting("KEL_HOME"); }
std::string templatesDir() { return platform::core::joinPath(kelHome(), "templates"); }
std::string staticDir() { return platform::core::joinPath(kelHome(), "static"); }
std::string pdfDir() {
  std::string dir = setting("PDF_DIR");
  return dir.empty() ? platform::core::joinPath(kelHome(), "webroot/pdf") : dir;
}

platform::core::Result<int> reminderCatchupDays() {
  std::string text = setting("REMINDER_CATCHUP_DAYS");
  int days = 0;
  bool digits = !text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) days = std::stoi(text);
  if (!digits || days > kel::reminders::kMaxCatchupDays) {
    return platform::core::fail(fmt::format("REMINDER_CATCHUP_DAYS must be a whole number of days from 0 to {}, not \"{}\"",
                                            kel::reminders::kMaxCatchupDays, text));
  }
  return days;
}
