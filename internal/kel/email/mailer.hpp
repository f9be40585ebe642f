#pragma once

#include <string>
#include <vector>

#include "internal/kel/email/email_sender.hpp"
#include "internal/kel/email/mail_settings.hpp"
#include "internal/kel/email/mail_templates.hpp"
#include "platform/smtp/client.hpp"

namespace kel::email {

// Templated mail over SMTP: one connection per message. Start-up makes one
// from the settings it read and the process's mail templates; any number of
// threads may send with it at once.
class Mailer final : public EmailSender {
 public:
  Mailer(MailSettings settings, const MailTemplates& templates)
      : settings(std::move(settings)), templates_(&templates) {}

  // Renders `templateName` with `data` and sends it to `to`, the copies and
  // blind copies over one SMTP connection. Authenticates (after STARTTLS when
  // offered) when a user name or password is set; otherwise never uses TLS.
  platform::core::Status SendTemplateEmail(const platform::core::Context& ctx, const std::string& to,
                                           const std::string& subject, const std::string& templateName,
                                           const platform::core::Value& data, const std::vector<std::string>& ccs,
                                           const std::vector<std::string>& bccs) const override;

  // The dialogue up to the first message and no further (greeting, EHLO,
  // STARTTLS and AUTH as a send would do them), then QUIT: the error a send
  // would get from the relay, with nothing sent.
  platform::core::Status CheckRelay() const;

  // The body SendTemplateEmail would send.
  platform::core::Result<std::string> RenderTemplate(const std::string& templateName,
                                                     const platform::core::Value& data) const {
    return templates_->render(templateName, data);
  }

  const MailTemplates& templates() const { return *templates_; }

  // Never changed while the mailer is in use (tests point it elsewhere
  // between sends).
  MailSettings settings;

 private:
  // STARTTLS (when offered) and AUTH when credentials are set; nothing
  // otherwise.
  platform::core::Status authenticate(platform::smtp::Client& client) const;

  const MailTemplates* templates_;
};

// The name the mail service has always had.
using EmailService = Mailer;

// "a, b, c"; empty for no addresses.
std::string joinAddresses(const std::vector<std::string>& addrs);

}  // namespace kel::email
