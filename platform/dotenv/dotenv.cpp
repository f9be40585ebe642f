/*
 * Turns .env text into key/value entries and puts them into the process environment. parse() runs
 * a single-pass Parser over the text: for each entry readKey() leaves the cursor at the value and
 * readValue() takes it from there, both moving one shared cursor and line counter. Values are
 * expanded while they are read, against the entries gathered so far. load() parses the whole file
 * before it sets the first variable.
 */
#include "platform/dotenv/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"

namespace platform::dotenv {

namespace {

using core::Error;
using core::fail;

// Digits and dots count only after the first character: A1 and a.b are names, 1A is not.
bool isKeyChar(char c, bool first) {
  return c == '_' || core::isAsciiAlpha(c) || (!first && (core::isAsciiDigit(c) || c == '.'));
}

class Parser {
 public:
  // Holds a view, so the text must outlive the parser; the entries that run() returns own their
  // strings.
  explicit Parser(std::string_view text) : s_(text) {}

  core::Result<Entries> run() {
    Entries out;
    while (true) {
      skipBlankAndComments();
      if (pos_ >= s_.size()) break;
      // Taken before the value is read, because a quoted value can span lines; errors then name
      // the line on which the entry starts.
      std::size_t lineNo = line_;
      auto key = readKey();
      if (!key) return fail(fmt::format("line {}: {}", lineNo, key.error().text()));
      auto value = readValue(out);
      if (!value) return fail(fmt::format("line {}: {}", lineNo, value.error().text()));
      out.emplace_back(std::move(*key), std::move(*value));
    }
    return out;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;

  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool atEol() const { return pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r'; }
  void skipSpaces() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  void skipToNextLine() {
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    if (pos_ < s_.size()) {
      ++pos_;
      ++line_;
    }
  }
  void skipBlankAndComments() {
    while (pos_ < s_.size()) {
      skipSpaces();
      if (pos_ >= s_.size()) return;
      char c = s_[pos_];
      if (c == '#' || c == '\n' || c == '\r') {
        skipToNextLine();
        continue;
      }
      return;
    }
  }

  core::Result<std::string> readKey() {
    if (s_.substr(pos_).starts_with("export ") || s_.substr(pos_).starts_with("export\t")) {
      // Both spellings of the prefix are seven characters long. The blank is required, so export=1
      // still defines a key called export.
      pos_ += 7;
      skipSpaces();
    }
    std::size_t start = pos_;
    while (pos_ < s_.size() && isKeyChar(s_[pos_], pos_ == start)) ++pos_;
    std::string key(s_.substr(start, pos_ - start));
    skipSpaces();
    if (key.empty()) return fail("expected a variable name");
    if (peek() != '=' && peek() != ':') return fail(fmt::format("expected '=' after {}", key));
    ++pos_;
    skipSpaces();
    return key;
  }

  // A name found nowhere expands to nothing. The result goes straight to the output and is not
  // scanned again, so a '$' inside it stays text.
  std::string lookup(std::string_view name, const Entries& earlier) const {
    std::string n(name);
    if (const char* v = std::getenv(n.c_str())) return v;
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return {};
  }

  // Expands $VAR or ${VAR} at s_[pos_] == '$'; appends to out.
  core::Status expand(std::string& out, const Entries& earlier) {
    ++pos_;  // '$'
    if (peek() == '{') {
      std::size_t close = s_.find('}', pos_);
      // The brace has to close on its own line; otherwise a '}' further down the file would end
      // the name.
      std::size_t eol = s_.find('\n', pos_);
      if (close == std::string_view::npos || (eol != std::string_view::npos && close > eol)) {
        return fail("unterminated ${");
      }
      out += lookup(s_.substr(pos_ + 1, close - pos_ - 1), earlier);
      pos_ = close + 1;
      return {};
    }
    // Without braces a dot ends the name: $a.b expands a and keeps .b as text, while ${a.b} looks
    // up a.b.
    std::size_t start = pos_;
    while (pos_ < s_.size() && isKeyChar(s_[pos_], pos_ == start) && s_[pos_] != '.') ++pos_;
    // No name follows, as in $5: the sign is kept and the cursor already stands on the 5.
    if (pos_ == start) {
      out += '$';
      return {};
    }
    out += lookup(s_.substr(start, pos_ - start), earlier);
    return {};
  }

  // Runs after a closing quote and lets only blanks, a comment or the line end follow, so "a"b is
  // an error and not a shortened value.
  core::Status endOfValueLine() {
    skipSpaces();
    if (pos_ < s_.size() && s_[pos_] == '#') {
      skipToNextLine();
      return {};
    }
    if (pos_ < s_.size() && s_[pos_] == '\r') ++pos_;
    if (pos_ < s_.size() && s_[pos_] != '\n') return fail("unexpected text after the closing quote");
    skipToNextLine();
    return {};
  }

  core::Result<std::string> readValue(const Entries& earlier) {
    std::string out;
    char q = peek();
    if (q == '\'') {
      ++pos_;
      std::size_t close = s_.find('\'', pos_);
      if (close == std::string_view::npos) return fail("unterminated single quote");
      for (std::size_t i = pos_; i < close; ++i) {
        // Counted here because the cursor jumps past the closing quote, so skipToNextLine() does
        // not see these line ends.
        if (s_[i] == '\n') ++line_;
        if (s_[i] == '\r' && i + 1 < close && s_[i + 1] == '\n') continue;
        out += s_[i];
      }
      pos_ = close + 1;
      if (auto st = endOfValueLine(); !st) return fail(st.error());
      return out;
    }
    if (q == '"') {
      ++pos_;
      while (true) {
        if (pos_ >= s_.size()) return fail("unterminated double quote");
        char c = s_[pos_];
        if (c == '"') {
          ++pos_;
          break;
        }
        if (c == '\\' && pos_ + 1 < s_.size()) {
          char e = s_[pos_ + 1];
          pos_ += 2;
          switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '$': out += '$'; break;
            default:
              out += '\\';
              out += e;
          }
          continue;
        }
        if (c == '$') {
          if (auto st = expand(out, earlier); !st) return fail(st.error());
          continue;
        }
        if (c == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') {
          ++pos_;
          continue;
        }
        if (c == '\n') ++line_;
        out += c;
        ++pos_;
      }
      if (auto st = endOfValueLine(); !st) return fail(st.error());
      return out;
    }
    // Unquoted: up to the end of the line or a " #" comment, trailing blanks trimmed.
    while (!atEol()) {
      char c = s_[pos_];
      // A '#' needs a blank before it, so a#b stays whole. In KEY= # note that blank is the one
      // readKey() skipped, and the value is empty.
      if (c == '#' && pos_ > 0 && (s_[pos_ - 1] == ' ' || s_[pos_ - 1] == '\t')) break;
      if (c == '$') {
        if (auto st = expand(out, earlier); !st) return fail(st.error());
        continue;
      }
      out += c;
      ++pos_;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    skipToNextLine();
    return out;
  }
};

}  // namespace

core::Result<Entries> parse(std::string_view text) { return Parser(text).run(); }

core::Status load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("open {}: no such file or unreadable", path));
  std::ostringstream buf;
  // An empty file sets only buf's failbit, not in's badbit, so it passes the check below and
  // yields no entries.
  buf << in.rdbuf();
  if (in.bad()) return fail(fmt::format("read {}: failed", path));
  auto entries = parse(buf.str());
  if (!entries) return fail(entries.error());
  for (const auto& [key, value] : *entries) {
    // overwrite = 0: a variable the environment defines wins, even when empty.
    ::setenv(key.c_str(), value.c_str(), 0);
  }
  return {};
}

}  // namespace platform::dotenv
