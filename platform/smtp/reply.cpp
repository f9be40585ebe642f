#include "platform/smtp/reply.hpp"

#include <fmt/format.h>

namespace platform::smtp {

namespace {

// A refused line may hold anything; show a short, printable excerpt.
std::string excerpt(std::string_view line) {
  constexpr std::size_t kMax = 64;
  std::string out;
  for (char c : line.substr(0, kMax)) {
    out.push_back(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f ? c : '?');
  }
  if (line.size() > kMax) out += "...";
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

core::Result<bool> ReplyParser::feed(std::string_view line) {
  bool wellFormed = line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && isDigit(line[1]) &&
                    isDigit(line[2]) && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
  if (!wellFormed) return core::fail(fmt::format("smtp: malformed reply line \"{}\"", excerpt(line)));
  int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (started_ && code != reply_.code) {
    return core::fail(fmt::format("smtp: reply line \"{}\" changes the code {}", excerpt(line), reply_.code));
  }
  std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view{};
  if (started_) reply_.text.push_back('\n');
  reply_.text.append(text);
  reply_.code = code;
  started_ = true;
  return line.size() == 3 || line[3] == ' ';
}

Reply ReplyParser::take() {
  Reply out = std::move(reply_);
  reply_ = Reply{};
  started_ = false;
  return out;
}

std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n') c = ' ';
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

core::Error replyError(const Reply& reply) {
  if (reply.text.empty()) return core::Error(std::to_string(reply.code));
  // Quoted in log lines: a multi-line reply, or a control character a relay
  // put in, must not break the line it is quoted in.
  return core::Error(fmt::format("{} {}", reply.code, oneLine(reply.text)));
}

}  // namespace platform::smtp
