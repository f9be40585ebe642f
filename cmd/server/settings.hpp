#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kel/email/mail_settings.hpp"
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

// The setting's value as text, or its default. `name` must be in settings().
std::string setting(std::string_view name);

// The one reading of a number setting: an optional sign and decimal digits,
// nothing else, within 64 bits.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// Everything the service is told, read once at start-up and handed to each
// part; nothing reads the environment after this.
struct Settings {
  platform::sql::Config database;
  std::string listenAddress;  // empty: every interface
  std::string port;
  std::string home;           // KEL_HOME
  std::string templatesDir;   // the page templates
  std::string staticDir;
  std::string pdfDir;
  std::string mailTemplateDir;
  kel::email::MailSettings mail;
  std::chrono::seconds shutdownGrace{30};
  std::size_t httpWorkers = 64;
  std::size_t httpOutputBudgetMiB = 64;
  int reminderCatchupDays = 0;
};

// Reads every setting now. Each value start-up must refuse adds an error to
// `refused` that names the setting and the value (the setting then has its
// default), so that --check can say all of them.
Settings readSettings(std::vector<platform::core::Error>& refused);
