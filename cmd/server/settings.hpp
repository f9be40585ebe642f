#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/sql/config.hpp"

// Every environment variable the service reads, with its default. Unset or
// empty means the default; no trimming, so a single blank is a value.
struct Setting {
  std::string_view name;
  std::string_view fallback;
  // Never printed: --check shows only whether it is set.
  bool secret = false;
};

std::span<const Setting> settings();

// The setting's value, or its default. `name` must be in settings().
std::string setting(std::string_view name);

// DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME and DB_MAX_IDLE_CONNS (its
// default where it is not valid; start-up refuses it before this is read).
platform::sql::Config databaseSettings();

// A setting that must be a whole number from 0 to `max` `unit`; the error
// names the setting and the value it refused.
platform::core::Result<int> wholeNumberSetting(std::string_view name, int max, std::string_view unit);

// DB_MAX_IDLE_CONNS: the database connections kept open between calls.
platform::core::Result<int> databaseIdleConnections();

// REMINDER_CATCHUP_DAYS: how many days after a reminder's own day the run
// still sends it; an error names the setting and the value it refused.
platform::core::Result<int> reminderCatchupDays();

// Where the run-time files are: the page templates, the static files and the
// stored documents.
std::string kelHome();
std::string templatesDir();
std::string staticDir();
std::string pdfDir();
