#pragma once

#include <string>
#include <vector>

#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/core/value.hpp"

namespace kel::email {

// What the quote reminders need of mail delivery: render a mail template with
// data and send it as one HTML message. The context's deadline bounds the
// whole exchange and a context already done sends nothing.
//
// An error that is(errOutcomeUnknown()) came after the whole message went
// out and before the server said whether it took it: the mail may have gone.
// Any other error means the server did not take the message.
class EmailSender {
 public:
  virtual ~EmailSender() = default;
  virtual platform::core::Status SendTemplateEmail(const platform::core::Context& ctx, const std::string& to, const std::string& subject,
                                                   const std::string& templateName,
                                                   const platform::core::Value& data,
                                                   const std::vector<std::string>& ccs,
                                                   const std::vector<std::string>& bccs) const = 0;
};

// The cause of a send whose outcome is unknown.
const platform::core::Error& errOutcomeUnknown();

}  // namespace kel::email
