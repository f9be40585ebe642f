#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kel/email/email_sender.hpp"
#include "platform/smtp/client.hpp"
#include "platform/smtp/timeouts.hpp"

namespace platform::htmltemplate {
class TemplateSet;
}

namespace kel::email {

// The mail templates last parsed, by path, with the text each was parsed
// from: a file whose text is the same as last time needs no new parse.
struct ParsedTemplates {
  std::mutex mu;
  std::map<std::string, std::pair<std::string, std::shared_ptr<const platform::htmltemplate::TemplateSet>>, std::less<>>
      byPath;
};

// Where mail templates are read from, under KEL_HOME (by default the working
// directory).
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
  // this order; never shown in a header. An empty entry is a mailbox nobody
  // configured, and gets nothing.
  std::array<std::string, 2> DefaultBccs;
  // How long each step of the SMTP dialogue may take before the send fails.
  platform::smtp::Timeouts SMTPTimeouts;
  // The mail template directory.
  std::string TemplateDir{kTemplateDir};

  // Renders "<TemplateDir>/<templateName>" with `data` and
  // sends it to `to`, the copies and blind copies over one SMTP connection.
  // Authenticates (after STARTTLS when offered) when a user name or password
  // is set; otherwise never uses TLS.
  platform::core::Status SendTemplateEmail(const platform::core::Context& ctx, const std::string& to, const std::string& subject,
                                           const std::string& templateName, const platform::core::Value& data,
                                           const std::vector<std::string>& ccs,
                                           const std::vector<std::string>& bccs) const override;

  // The dialogue up to the first message and no further (greeting, EHLO,
  // STARTTLS and AUTH as a send would do them), then QUIT: the error a send
  // would get from the relay, with nothing sent.
  platform::core::Status CheckRelay() const;

  // The body SendTemplateEmail would send: "<TemplateDir>/<templateName>"
  // read anew (an edit counts from the next mail on), parsed again when its
  // text changed, and run with `data`. Errors read "failed to parse template:
  // ..." or "failed to execute template: ...".
  platform::core::Result<std::string> RenderTemplate(const std::string& templateName,
                                                     const platform::core::Value& data) const;

 private:
  // A session ready for MAIL FROM, authenticated when credentials are set.
  platform::core::Result<platform::smtp::Client> openSession(const platform::smtp::Timeouts& limits) const;

  // Shared by copies; the parsed sets never change once kept.
  std::shared_ptr<ParsedTemplates> parsed_ = std::make_shared<ParsedTemplates>();
};

// Reads SMTP_HOST, SMTP_PORT, SMTP_USER, SMTP_PASS, SMTP_FROM, the two
// blind-copy mailboxes SMTP_DEFAULT_BCC_1 and SMTP_DEFAULT_BCC_2, and KEL_HOME
// (for the template directory) from the environment now. An unset or empty mailbox stays empty: there is no
// stand-in address.
EmailService loadEmailService();

// The start-up log line saying which internal blind copies are not sent
// because their mailbox is unset; nothing when both are configured.
std::optional<std::string> blindCopyNotice(const EmailService& service);

// The process's single mail service, read from the environment on the first
// call (once, whichever thread comes first) and the same ever after.
const EmailService& GetEmailService();

// SMTP_PORT: an optional sign and decimal digits within 64 bits, else 25.
std::int64_t parsePort(std::string_view text);

// "a, b, c"; empty for no addresses.
std::string joinAddresses(const std::vector<std::string>& addrs);

}  // namespace kel::email
