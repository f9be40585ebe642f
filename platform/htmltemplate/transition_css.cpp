/*
 * Follows style sheet text between plain declarations, quoted strings, url(...) and the start of
 * comments. tCss looks for the next character that opens one of these and changes state; tCssStr
 * reads the string or URL up to its end and hands control back to tCss. String contents also go
 * through tUrlPart, so the URL position is tracked in plain strings as well as in url(...).
 */
#include "platform/htmltemplate/transitions.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"

// Style sheets: declarations, strings and url(...).

namespace platform::htmltemplate::detail {

using platform::core::asciiLower;
using platform::core::isAsciiAlnum;
using platform::core::isHtmlSpace;

namespace {

// Expects kw in lower case and matches it only as a whole word: "a: URL" ends with "url", but
// "my-url" does not.
bool endsWithCssKeyword(std::string_view s, std::string_view kw) {
  if (s.size() < kw.size() || asciiLower(s.substr(s.size() - kw.size())) != kw) return false;
  if (s.size() == kw.size()) return true;
  char c = s[s.size() - kw.size() - 1];
  // Bytes from 0x80 up belong to non-ASCII identifiers; the cast is needed where char is signed.
  return !(isAsciiAlnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80);
}

}  // namespace

Step tCss(Context c, std::string_view s) {
  std::size_t k = 0;
  for (;;) {
    std::size_t i = s.find_first_of("(\"'/", k);
    if (i == std::string_view::npos) return {c, s.size()};
    switch (s[i]) {
      case '(': {
        std::string_view p = s.substr(0, i);
        while (!p.empty() && isHtmlSpace(p.back())) p.remove_suffix(1);
        if (endsWithCssKeyword(p, "url")) {
          // A new URL starts here, so the position left by an earlier one must not carry over.
          c.url = UrlPart::None;
          std::size_t j = eatSpace(s, i + 1);
          if (j < s.size() && s[j] == '"') {
            c.state = State::CssDqUrl;
            ++j;
          } else if (j < s.size() && s[j] == '\'') {
            c.state = State::CssSqUrl;
            ++j;
          } else {
            // Also chosen when the text ends right after the parenthesis and its blanks.
            c.state = State::CssUrl;
          }
          return {c, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = State::CssLineCmt;
            return {c, i + 2};
          }
          if (s[i + 1] == '*') {
            c.state = State::CssBlockCmt;
            return {c, i + 2};
          }
        }
        // A lone '/', or one that ends the text, is passed over as ordinary style text.
        break;
      case '"': c.state = State::CssDqStr; c.url = UrlPart::None; return {c, i + 1};
      case '\'': c.state = State::CssSqStr; c.url = UrlPart::None; return {c, i + 1};
    }
    k = i + 1;
  }
}

Step tCssStr(Context c, std::string_view s) {
  std::string_view specials;
  switch (c.state) {
    case State::CssDqStr:
    case State::CssDqUrl: specials = "\\\""; break;
    case State::CssSqStr:
    case State::CssSqUrl: specials = "\\'"; break;
    // An unquoted URL ends at a blank as well as at ')'.
    default: specials = "\\\t\n\f\r )"; break;
  }
  std::size_t k = 0;
  for (;;) {
    std::size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) return {tUrlPart(c, s.substr(k)), s.size()};
    if (s[i] == '\\') {
      // Steps onto the escaped character so that it cannot end the string. In a\"b" the backslash
      // is at 1, the search resumes at 3, and the quote at 4 closes.
      if (++i == s.size()) {
        return {errorContext(fmt::format("unfinished escape sequence in CSS string: {}", quoteShort(s))), s.size()};
      }
    } else {
      c.state = State::Css;
      return {c, i + 1};
    }
    // The escape is passed on undecoded, backslash included.
    c = tUrlPart(c, s.substr(k, i + 1 - k));
    k = i + 1;
  }
}

}  // namespace platform::htmltemplate::detail
