#pragma once

#include <string>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"

namespace kel::email {

// What the quote reminders need of mail delivery: render a mail template with
// data and send it as one HTML message.
class EmailSender {
 public:
  virtual ~EmailSender() = default;
  virtual platform::core::Status SendTemplateEmail(const std::string& to, const std::string& subject,
                                                   const std::string& templateName,
                                                   const platform::core::Value& data,
                                                   const std::vector<std::string>& ccs,
                                                   const std::vector<std::string>& bccs) const = 0;
};

}  // namespace kel::email
