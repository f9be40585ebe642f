#pragma once

#include "internal/kel/email/email_service.hpp"

namespace kel::testing {

// The mail service pointed at a test SMTP server on this machine.
inline kel::email::EmailService mailTo(int port) {
  kel::email::EmailService s;
  s.SMTPHost = "127.0.0.1";
  s.SMTPPort = port;
  s.FromAddress = "quotes@kel.test";
  return s;
}

}  // namespace kel::testing
