#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace platform::smtp {

// A server reply: its three-digit code and its text, the lines of a
// multi-line reply joined by "\n".
struct Reply {
  int code = 0;
  std::string text;
};

// Assembles one reply from the lines the server sends ("250-first",
// "250 last"). Every line must carry the same code.
class ReplyParser {
 public:
  // Takes one line without its line ending; true once the reply is complete.
  core::Result<bool> feed(std::string_view line);
  Reply take();

 private:
  Reply reply_;
  bool started_ = false;
};

// Text fit for one log line: line feeds become blanks, other control
// characters "?".
std::string oneLine(std::string_view text);

// The error a refused command returns: "<code> <text>", on one line.
core::Error replyError(const Reply& reply);

}  // namespace platform::smtp
