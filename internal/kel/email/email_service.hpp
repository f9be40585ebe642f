#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kel/email/email_sender.hpp"

namespace kel::email {

// Where mail templates are read from, relative to the working directory.
inline constexpr std::string_view kTemplateDir = "internal/kel/email/templates";

// The SMTP settings of the service. Never changed after creation, so any
// number of threads may send with one instance at once. The password stays in
// memory: nothing here logs, prints or puts it in an error text.
struct EmailService final : EmailSender {
  std::string SMTPHost;
  std::int64_t SMTPPort = 25;
  std::string Username;
  std::string Password;
  std::string FromAddress;
  // The company's own mailboxes that get every message in blind copy, in
  // this order; never shown in a header.
  std::array<std::string, 2> DefaultBccs;

  // Renders "internal/kel/email/templates/<templateName>" with `data` and
  // sends it to `to`, the copies and blind copies over one SMTP connection.
  // Authenticates (after STARTTLS when offered) when a user name or password
  // is set; otherwise never uses TLS.
  platform::core::Status SendTemplateEmail(const std::string& to, const std::string& subject,
                                           const std::string& templateName, const platform::core::Value& data,
                                           const std::vector<std::string>& ccs,
                                           const std::vector<std::string>& bccs) const override;
};

// The blind-copy mailboxes when the deployment names none.
inline constexpr std::string_view kDefaultBcc1 = "quotes-archive@example.com";
inline constexpr std::string_view kDefaultBcc2 = "sales-copies@example.com";

// Reads SMTP_HOST, SMTP_PORT, SMTP_USER, SMTP_PASS, SMTP_FROM and the two
// blind-copy mailboxes SMTP_DEFAULT_BCC_1 and SMTP_DEFAULT_BCC_2 from the
// environment now.
EmailService loadEmailService();

// The process's single mail service, read from the environment on the first
// call (once, whichever thread comes first) and the same ever after.
const EmailService& GetEmailService();

// SMTP_PORT: an optional sign and decimal digits within 64 bits, else 25.
std::int64_t parsePort(std::string_view text);

// "a, b, c"; empty for no addresses.
std::string joinAddresses(const std::vector<std::string>& addrs);

}  // namespace kel::email
