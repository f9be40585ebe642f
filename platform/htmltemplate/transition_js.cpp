#include "platform/htmltemplate/transitions.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"

// Script: code, strings, template literals, regexps and comments (the block and
// line comments serve CSS as well).

namespace platform::htmltemplate::detail {

using platform::core::isAsciiAlnum;
using platform::core::isHtmlSpace;

namespace {

bool isJsIdentPart(char c) {
  return c == '_' || c == '$' || isAsciiAlnum(c) || static_cast<unsigned char>(c) >= 0x80;
}

// Whether a '/' after `s` starts a regexp or is a division.
JsCtx nextJsCtx(std::string_view s, JsCtx preceding) {
  while (!s.empty() && isHtmlSpace(s.back())) s.remove_suffix(1);
  if (s.empty()) return preceding;
  char c = s.back();
  std::size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      std::size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      return ((n - start) & 1) == 1 ? JsCtx::Regexp : JsCtx::DivOp;
    }
    case '.':
      return n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9' ? JsCtx::DivOp : JsCtx::Regexp;
    case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|': case '^': case '?':
    case '!': case '~': case '(': case '[': case ':': case ';': case '{': case '}':
      return JsCtx::Regexp;
    default: break;
  }
  std::size_t j = n;
  while (j > 0 && isJsIdentPart(s[j - 1])) --j;
  // A name after '.' is a property, whatever it spells: x.in / 2 divides.
  std::string_view before = s.substr(0, j);
  while (!before.empty() && isHtmlSpace(before.back())) before.remove_suffix(1);
  if (j < n && !before.empty() && before.back() == '.' && !(before.size() > 1 && before[before.size() - 2] == '.')) {
    return JsCtx::DivOp;
  }
  static const std::set<std::string, std::less<>> keywords = {
      "await", "break", "case", "continue", "delete", "do", "else", "finally", "in", "instanceof",
      "return", "throw", "try", "typeof", "void", "yield"};
  return keywords.contains(s.substr(j)) ? JsCtx::Regexp : JsCtx::DivOp;
}

// Substitutions nested deeper than this in template literals are refused.
constexpr std::size_t kMaxJsTemplateNesting = 32;

}  // namespace

// Browsers also read "<!--" anywhere in script code, "-->" at the start of
// a line and "#!" at the very start of a script as line comments. "-->" and
// "#!" are taken as comments wherever they stand: elsewhere a browser reads
// them as an expression or a syntax error, and taking them for comments only
// keeps a quote inside from opening a string the browser never sees.
Step tJs(Context c, std::string_view s) {
  std::size_t i = s.find_first_of("\"'`/{}<-#");
  if (i == std::string_view::npos) {
    c.js = nextJsCtx(s, c.js);
    return {c, s.size()};
  }
  const JsCtx before = c.js;
  c.js = nextJsCtx(s.substr(0, i), c.js);
  switch (s[i]) {
    case '<':
      if (s.substr(i, 4) == "<!--") {
        c.state = State::JsLineCmt;
        return {c, i + 4};
      }
      c.js = JsCtx::Regexp;
      return {c, i + 1};
    case '-': {
      std::size_t end = s.find_first_not_of('-', i);
      if (end != std::string_view::npos && end - i >= 2 && s[end] == '>') {
        c.state = State::JsLineCmt;
        return {c, end + 1};
      }
      // The whole run of minus signs at once: whether a '/' after it divides
      // depends on its length.
      if (end == std::string_view::npos) end = s.size();
      c.js = nextJsCtx(s.substr(0, end), before);
      return {c, end};
    }
    case '#':
      if (s.substr(i, 2) == "#!") {
        c.state = State::JsLineCmt;
        return {c, i + 2};
      }
      return {c, i + 1};
    case '"': c.state = State::JsDqStr; c.js = JsCtx::Regexp; break;
    case '\'': c.state = State::JsSqStr; c.js = JsCtx::Regexp; break;
    case '`': c.state = State::JsTmplLit; c.js = JsCtx::Regexp; break;
    case '{':
      if (!c.jsBraces.empty()) ++c.jsBraces.back();
      c.js = JsCtx::Regexp;
      break;
    case '}':
      if (!c.jsBraces.empty()) {
        if (c.jsBraces.back() == 0) {
          // The end of a ${...} substitution: back in the literal.
          c.jsBraces.pop_back();
          c.state = State::JsTmplLit;
        } else {
          --c.jsBraces.back();
        }
      }
      c.js = JsCtx::Regexp;
      break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.state = State::JsLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c.state = State::JsBlockCmt;
        ++i;
      } else if (c.js == JsCtx::Regexp) {
        c.state = State::JsRegexp;
      } else if (c.js == JsCtx::DivOp) {
        c.js = JsCtx::Regexp;
      } else {
        return {errorContext(fmt::format("'/' could start a division or regexp: {}", quoteShort(s.substr(i)))),
                s.size()};
      }
      break;
  }
  return {c, i + 1};
}

Step tJsDelimited(Context c, std::string_view s) {
  std::string_view specials = c.state == State::JsDqStr   ? "\\\""
                              : c.state == State::JsSqStr ? "\\'"
                              : c.state == State::JsTmplLit ? "\\`$"
                                                            : "\\/[]";
  bool inCharset = false;
  std::size_t k = 0;
  for (;;) {
    std::size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        if (++i == s.size()) {
          return {errorContext(fmt::format("unfinished escape sequence in JS string: {}", quoteShort(s))), s.size()};
        }
        break;
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          if (c.jsBraces.size() >= kMaxJsTemplateNesting) {
            return {errorContext("JS template literal nested too deeply"), s.size()};
          }
          c.state = State::Js;
          c.js = JsCtx::Regexp;
          c.jsBraces.push_back(0);
          return {c, i + 2};
        }
        break;
      case '[': inCharset = true; break;
      case ']': inCharset = false; break;
      case '/':
        if (inCharset) break;
        [[fallthrough]];
      default:
        c.state = State::Js;
        c.js = JsCtx::DivOp;
        return {c, i + 1};
    }
    k = i + 1;
  }
  if (inCharset) return {errorContext(fmt::format("unfinished JS regexp charset: {}", quoteShort(s))), s.size()};
  return {c, s.size()};
}

Step tBlockCmt(Context c, std::string_view s) {
  std::size_t i = s.find("*/");
  if (i == std::string_view::npos) return {c, s.size()};
  c.state = c.state == State::JsBlockCmt ? State::Js : State::Css;
  return {c, i + 2};
}

Step tLineCmt(Context c, std::string_view s) {
  std::size_t i = s.find_first_of("\n\r");
  if (i == std::string_view::npos) return {c, s.size()};
  // The line end is not part of the comment.
  c.state = c.state == State::JsLineCmt ? State::Js : State::Css;
  return {c, i};
}

}  // namespace platform::htmltemplate::detail
