#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/smtp/timeouts.hpp"

namespace kel::email {

// The SMTP settings of the service, read once by start-up. The password
// stays in memory: nothing here logs, prints or puts it in an error text.
struct MailSettings {
  std::string SMTPHost;
  std::int64_t SMTPPort = 25;
  std::string Username;
  std::string Password;
  std::string FromAddress;
  // The company's own mailboxes that get every message in blind copy, in
  // this order; never shown in a header. An empty entry is a mailbox nobody
  // configured, and gets nothing.
  std::array<std::string, 2> DefaultBccs;
  // How long each step of the SMTP dialogue may take before the send fails.
  platform::smtp::Timeouts SMTPTimeouts;
};

// Where the blind-copy mailboxes come from, in the order of DefaultBccs.
inline constexpr std::array<const char*, 2> kBccVariables = {"SMTP_DEFAULT_BCC_1", "SMTP_DEFAULT_BCC_2"};

// The start-up log line saying which internal blind copies are not sent
// because their mailbox is unset; nothing when both are configured.
std::optional<std::string> blindCopyNotice(const MailSettings& settings);

}  // namespace kel::email
