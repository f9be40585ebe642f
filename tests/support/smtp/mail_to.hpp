#pragma once

#include <string>

#include "internal/kel/email/mailer.hpp"

namespace kel::testing {

// The repository's mail templates, read as the service reads them.
inline const kel::email::MailTemplates& mailTemplates() {
  static const kel::email::MailTemplates templates{std::string(kel::email::kTemplateDir)};
  return templates;
}

// The mailer pointed at a test SMTP server on this machine.
inline kel::email::Mailer mailTo(int port) {
  kel::email::MailSettings s;
  s.SMTPHost = "127.0.0.1";
  s.SMTPPort = port;
  s.FromAddress = "quotes@kel.test";
  return kel::email::Mailer(std::move(s), mailTemplates());
}

}  // namespace kel::testing
