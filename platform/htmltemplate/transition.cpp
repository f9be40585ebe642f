#include "platform/htmltemplate/transition.hpp"

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"

namespace platform::htmltemplate {
namespace {

using platform::core::asciiLower;
using platform::core::isAsciiAlnum;
using platform::core::isHtmlSpace;

std::size_t eatMetaSeparators(std::string_view s, std::size_t i) {
  while (i < s.size() && isMetaSeparator(s[i])) ++i;
  return i;
}

std::size_t eatSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isHtmlSpace(s[i])) ++i;
  return i;
}

std::string quoteShort(std::string_view s) { return fmt::format("{:?}", std::string(s.substr(0, 32))); }

Attr attrType(std::string name, Element element) {
  if (name.starts_with("data-")) {
    name.erase(0, 5);
  } else if (auto colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return Attr::Url;
    name.erase(0, colon + 1);  // svg:href and xlink:href are href
  }
  static const std::set<std::string, std::less<>> urls = {
      "action", "archive", "background", "cite", "classid", "codebase", "data", "formaction", "href",
      "icon", "longdesc", "manifest", "poster", "profile", "src", "usemap", "xmlns", "ping"};
  if (name == "style") return Attr::Style;
  if (name == "srcset") return Attr::Srcset;
  if (name == "content" && element == Element::Meta) return Attr::MetaContent;
  if (urls.contains(name)) return Attr::Url;
  if (name.starts_with("on")) return Attr::Script;
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos) {
    return Attr::Url;
  }
  return Attr::None;
}

// ---- transitions: each consumes a prefix of s and returns the new context.

using Step = std::pair<Context, std::size_t>;

// The index of "</tag" (any case) followed by a tag-name terminator, or npos.
std::size_t indexTagEnd(std::string_view s, std::string_view tag) {
  std::size_t from = 0;
  for (;;) {
    std::size_t i = s.find("</", from);
    if (i == std::string_view::npos) return i;
    std::size_t j = i + 2;
    if (j + tag.size() < s.size() && asciiLower(s.substr(j, tag.size())) == tag &&
        std::string_view("\t\n\f\r />").find(s[j + tag.size()]) != std::string_view::npos) {
      return i;
    }
    from = i + 2;
  }
}

// After its first letter a tag name runs to a blank, '/' or '>', as browsers read it.
bool isTagNameChar(char c) { return !isHtmlSpace(c) && c != '/' && c != '>'; }

// A '<' starts a tag only before a letter; any other '<' is text (the
// escaper writes those as "&lt;" so that nothing after them can change that).
Step tText(Context c, std::string_view s) {
  std::size_t k = 0;
  for (;;) {
    std::size_t i = s.find('<', k);
    if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
    if (s.substr(i, 4) == "<!--") {
      Context n;
      n.state = State::HtmlCmt;
      return {n, i + 4};
    }
    std::string_view rest = s.substr(i + 1);
    if (rest[0] == '!' || rest[0] == '?' || (rest[0] == '/' && rest.size() > 1 && !platform::core::isAsciiAlpha(rest[1]))) {
      // A declaration or a bogus comment: browsers skip it to the next '>'.
      if (rest == "!" || rest == "!-") return {c, s.size()};  // text: written as "&lt;"
      std::size_t gt = rest.find('>');
      if (gt == std::string_view::npos) {
        return {errorContext(fmt::format("markup declaration or bogus comment without its '>': {}", quoteShort(s.substr(i)))),
                s.size()};
      }
      k = i + 1 + gt + 1;
      continue;
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    std::size_t j = i;
    while (j < s.size() && isTagNameChar(s[j])) ++j;
    if (j != i && platform::core::isAsciiAlpha(s[i])) {
      Context n;
      // A name that runs to the end of the text may go on in what follows.
      n.state = j == s.size() ? State::TagName : State::Tag;
      if (!end) {
        std::string name = asciiLower(s.substr(i, j - i));
        if (name == "script") n.element = Element::Script;
        else if (name == "style") n.element = Element::Style;
        else if (name == "textarea") n.element = Element::Textarea;
        else if (name == "title") n.element = Element::Title;
        else if (name == "meta") n.element = Element::Meta;
      }
      return {n, j};
    }
    k = i;  // the next "<" may start one
  }
}

Step tTagName(Context c, std::string_view s) {
  if (isTagNameChar(s[0])) {
    return {errorContext(fmt::format("tag name continues after an action or condition: {}", quoteShort(s))),
            s.size()};
  }
  c.state = State::Tag;
  return {c, 0};
}

// The end of an attribute name, or npos with an error for a quote or '<'.
// Browsers end a name at '/' as at a blank: "<svg/onload=..." has onload.
std::size_t eatAttrName(std::string_view s, std::size_t i, std::string& err) {
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (isHtmlSpace(c) || c == '=' || c == '>' || c == '/') return i;
    if (c == '\'' || c == '"' || c == '<') {
      err = fmt::format("{:?} in attribute name: {}", std::string(1, c), quoteShort(s));
      return std::string_view::npos;
    }
  }
  return s.size();
}

Step tTag(Context c, std::string_view s) {
  // A '/' between attributes separates them as a blank does.
  std::size_t i = 0;
  while (i < s.size() && (isHtmlSpace(s[i]) || s[i] == '/')) ++i;
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    Context n;
    n.state = elementContentState(c.element);
    // A meta element is void: nothing of it lasts past its tag.
    if (c.element != Element::Meta) n.element = c.element;
    return {n, i + 1};
  }
  std::string err;
  std::size_t j = eatAttrName(s, i, err);
  if (j == std::string_view::npos) return {errorContext(err), s.size()};
  if (i == j) {
    return {errorContext(fmt::format("expected space, attr name, or end of tag, but got {}", quoteShort(s.substr(i)))),
            s.size()};
  }
  Context n;
  n.element = c.element;
  n.attr = attrType(asciiLower(s.substr(i, j - i)), c.element);
  n.state = j == s.size() ? State::AttrName : State::AfterName;
  return {n, j};
}

// Only ever reached at the start of a text, after an action or a branch that
// began the name: the browser would join the two into one name.
Step tAttrName(Context c, std::string_view s) {
  if (!isHtmlSpace(s[0]) && s[0] != '=' && s[0] != '>' && s[0] != '/') {
    return {errorContext(fmt::format("attribute name continues after an action or condition: {}", quoteShort(s))),
            s.size()};
  }
  std::string err;
  std::size_t i = eatAttrName(s, 0, err);
  if (i == std::string_view::npos) return {errorContext(err), s.size()};
  if (i != s.size()) c.state = State::AfterName;
  return {c, i};
}

Step tAfterName(Context c, std::string_view s) {
  std::size_t i = eatSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] != '=') {  // a valueless attribute, or the end of the tag
    c.state = State::Tag;
    return {c, i};
  }
  c.state = State::BeforeValue;
  return {c, i + 1};
}

Step tBeforeValue(Context c, std::string_view s) {
  std::size_t i = eatSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  Delim d = Delim::SpaceOrTagEnd;
  if (s[i] == '"') {
    d = Delim::DoubleQuote;
    ++i;
  } else if (s[i] == '\'') {
    d = Delim::SingleQuote;
    ++i;
  }
  c.state = attrStartState(c.attr);
  c.delim = d;
  return {c, i};
}

Step tHtmlCmt(Context c, std::string_view s) {
  std::size_t i = s.find("-->");
  if (i == std::string_view::npos) return {c, s.size()};
  return {Context{}, i + 3};
}

bool isSchemeChar(char c) { return isAsciiAlnum(c) || c == '+' || c == '-' || c == '.'; }

Context tUrlPart(Context c, std::string_view s) {
  bool open = c.url == UrlPart::None || c.url == UrlPart::Scheme || c.url == UrlPart::SchemeAfterValue;
  if (open) {
    // Browsers drop control characters and blanks before a URL and tabs and
    // line ends inside it; all of them are taken to leave a scheme open.
    auto ignored = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
    std::size_t end = 0;
    bool any = false;
    for (; end < s.size() && (isSchemeChar(s[end]) || ignored(s[end])); ++end) any = any || !ignored(s[end]);
    if (end == s.size()) {
      if (any && c.url == UrlPart::None) c.url = UrlPart::Scheme;
      return c;
    }
    if (s[end] == ':' && c.url == UrlPart::SchemeAfterValue) {
      return errorContext(fmt::format("URL scheme would be made of an action's output and the text after it: {}",
                                      quoteShort(s)));
    }
    c.url = UrlPart::PreQuery;
  }
  if (s.find_first_of("#?") != std::string_view::npos) c.url = UrlPart::QueryOrFrag;
  return c;
}

Step tUrl(Context c, std::string_view s) {
  if (c.attr == Attr::MetaContent) {
    // Lenient readers of a refresh take a later "url=" as its URL: from the
    // separator before one, the content is read again as after the delay,
    // so that an action after it is checked as the first URL's is.
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (!isMetaSeparator(s[k])) continue;
      std::size_t i = k;
      while (i < s.size() && (isMetaSeparator(s[i]) || isHtmlSpace(s[i]))) ++i;
      std::string head = asciiLower(s.substr(i, 3));
      if (head == "url" || (!head.empty() && i + head.size() == s.size() && std::string_view("url").starts_with(head))) {
        Context r = tUrlPart(c, s.substr(0, k));
        r.state = State::MetaRefresh;
        r.url = UrlPart::None;
        return {r, k};
      }
    }
  }
  return {tUrlPart(c, s), s.size()};
}

// The content of a meta element, read the way browsers read a refresh:
// white space, a delay of digits and dots, then ';' or ',' and the URL,
// optionally introduced by "url=" (any case, blanks around '=') and a quote.
// Whatever the delay holds, what follows its separator is read as the URL.
Step tMetaContent(Context c, std::string_view s) {
  std::size_t i = eatSpace(s, 0);
  if (c.state == State::MetaContent) {
    if (i == s.size()) return {c, s.size()};
    if (!platform::core::isAsciiDigit(s[i]) && s[i] != '.') {
      // A delay that is no number: plain text (a description, say), unless
      // a "url=" follows it, which lenient readers still follow.
      while (i < s.size() && !isMetaSeparator(s[i])) ++i;
      if (i == s.size()) return {c, s.size()};  // an action may still end the delay
      i = eatMetaSeparators(s, i);
      c.state = State::MetaRefresh;
      if (i == s.size()) return {c, s.size()};
      std::string rest = platform::core::asciiLower(s.substr(i, 3));
      if (!rest.starts_with("url") && !std::string_view("url").starts_with(rest)) {
        c.state = State::Attr;
        return {c, s.size()};
      }
    }
    c.state = State::MetaRefresh;
  }
  while (i < s.size() && (platform::core::isAsciiDigit(s[i]) || s[i] == '.' || s[i] == ';' || s[i] == ',' ||
                          isHtmlSpace(s[i]))) {
    ++i;
  }
  if (i == s.size()) return {c, s.size()};
  std::size_t u = i;
  if (platform::core::startsWithFold(s.substr(u), "url")) {
    std::size_t e = eatSpace(s, u + 3);
    if (e == s.size()) {
      return {errorContext(fmt::format("meta refresh URL starts after an action: {}", quoteShort(s))), s.size()};
    }
    if (s[e] == '=') u = eatSpace(s, e + 1);
  } else if (std::string_view("url").starts_with(platform::core::asciiLower(s.substr(u)))) {
    return {errorContext(fmt::format("meta refresh URL starts after an action: {}", quoteShort(s))), s.size()};
  }
  if (u < s.size() && (s[u] == '\'' || s[u] == '"')) ++u;
  c.state = State::Url;
  c.url = UrlPart::None;
  return {c, u};
}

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

bool endsWithCssKeyword(std::string_view s, std::string_view kw) {
  if (s.size() < kw.size() || asciiLower(s.substr(s.size() - kw.size())) != kw) return false;
  if (s.size() == kw.size()) return true;
  char c = s[s.size() - kw.size() - 1];
  return !(isAsciiAlnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80);
}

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
          c.url = UrlPart::None;
          std::size_t j = eatSpace(s, i + 1);
          if (j < s.size() && s[j] == '"') {
            c.state = State::CssDqUrl;
            ++j;
          } else if (j < s.size() && s[j] == '\'') {
            c.state = State::CssSqUrl;
            ++j;
          } else {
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
    default: specials = "\\\t\n\f\r )"; break;
  }
  std::size_t k = 0;
  for (;;) {
    std::size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) return {tUrlPart(c, s.substr(k)), s.size()};
    if (s[i] == '\\') {
      if (++i == s.size()) {
        return {errorContext(fmt::format("unfinished escape sequence in CSS string: {}", quoteShort(s))), s.size()};
      }
    } else {
      c.state = State::Css;
      return {c, i + 1};
    }
    c = tUrlPart(c, s.substr(k, i + 1 - k));
    k = i + 1;
  }
}

Step transition(Context c, std::string_view s) {
  switch (c.state) {
    case State::Text: return tText(c, s);
    case State::Tag: return tTag(c, s);
    case State::AttrName: return tAttrName(c, s);
    case State::AfterName: return tAfterName(c, s);
    case State::BeforeValue: return tBeforeValue(c, s);
    case State::HtmlCmt: return tHtmlCmt(c, s);
    case State::TagName: return tTagName(c, s);
    case State::Url: return tUrl(c, s);
    case State::MetaContent:
    case State::MetaRefresh: return tMetaContent(c, s);
    case State::Js: return tJs(c, s);
    case State::JsDqStr:
    case State::JsSqStr:
    case State::JsTmplLit:
    case State::JsRegexp: return tJsDelimited(c, s);
    case State::JsBlockCmt:
    case State::CssBlockCmt: return tBlockCmt(c, s);
    case State::JsLineCmt:
    case State::CssLineCmt: return tLineCmt(c, s);
    case State::Css: return tCss(c, s);
    case State::CssDqStr:
    case State::CssSqStr:
    case State::CssDqUrl:
    case State::CssSqUrl:
    case State::CssUrl: return tCssStr(c, s);
    default: return {c, s.size()};  // RCDATA, attribute values, errors
  }
}

}  // namespace

// Decodes the character references a template author may write inside an
// attribute value, so that the value's own grammar (URL, JS, CSS) is followed
// as the browser will follow it. Only references to ASCII matter to those
// grammars; others stay as written.
std::string unescapeHtml(std::string_view s) {
  static const std::map<std::string_view, char> named = {
      {"amp", '&'}, {"AMP", '&'}, {"lt", '<'}, {"LT", '<'}, {"gt", '>'}, {"GT", '>'}, {"quot", '"'},
      {"QUOT", '"'}, {"apos", '\''}, {"grave", '`'}, {"DiacriticalGrave", '`'}, {"lpar", '('}, {"rpar", ')'},
      {"lbrace", '{'}, {"lcub", '{'}, {"rbrace", '}'}, {"rcub", '}'}, {"lsqb", '['}, {"lbrack", '['},
      {"rsqb", ']'}, {"rbrack", ']'}, {"sol", '/'}, {"bsol", '\\'}, {"num", '#'}, {"dollar", '$'},
      {"percnt", '%'}, {"excl", '!'}, {"quest", '?'}, {"comma", ','}, {"period", '.'}, {"colon", ':'},
      {"semi", ';'}, {"equals", '='}, {"plus", '+'}, {"ast", '*'}, {"midast", '*'}, {"lowbar", '_'},
      {"UnderBar", '_'}, {"vert", '|'}, {"verbar", '|'}, {"VerticalLine", '|'}, {"Hat", '^'},
      {"commat", '@'}, {"Tab", '\t'}, {"NewLine", '\n'}};
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      // Numeric: the semicolon is optional.
      bool hex = j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X');
      std::size_t k = j + (hex ? 2 : 1), d = k;
      long code = 0;
      while (d < s.size() && (hex ? platform::core::isAsciiHexDigit(s[d]) : platform::core::isAsciiDigit(s[d]))) {
        int digit = platform::core::isAsciiDigit(s[d]) ? s[d] - '0' : platform::core::asciiLower(s[d]) - 'a' + 10;
        if (code < 0x110000) code = code * (hex ? 16 : 10) + digit;
        ++d;
      }
      if (d == k) {
        out += s[i];
        continue;
      }
      if (d < s.size() && s[d] == ';') ++d;
      if (code == 0 || code >= 0x80) {
        out.append(s.substr(i, d - i));
      } else {
        out += static_cast<char>(code);
      }
      i = d - 1;
      continue;
    }
    while (j < s.size() && isAsciiAlnum(s[j])) ++j;
    std::string_view name = s.substr(i + 1, j - i - 1);
    auto it = named.find(name);
    bool semi = j < s.size() && s[j] == ';';
    // Without its semicolon only a legacy reference counts, and in an
    // attribute not before '=' (it is then part of a query string).
    bool legacy = name == "amp" || name == "AMP" || name == "lt" || name == "LT" || name == "gt" || name == "GT" ||
                  name == "quot" || name == "QUOT";
    if (it == named.end() || (!semi && (!legacy || (j < s.size() && s[j] == '=')))) {
      out += s[i];
      continue;
    }
    out += it->second;
    i = j + (semi ? 1 : 0) - 1;
  }
  return out;
}

Step contextAfterText(Context c, std::string_view s) {
  if (c.delim == Delim::None) {
    bool body = c.element != Element::None && c.state != State::Tag && c.state != State::AttrName &&
                c.state != State::AfterName && c.state != State::BeforeValue;
    if (body) {
      static constexpr std::string_view tags[] = {"", "script", "style", "textarea", "title", "meta"};
      std::size_t i = indexTagEnd(s, tags[static_cast<int>(c.element)]);
      if (i == 0) return {Context{}, 0};  // the end tag itself is read in text
      if (i != std::string_view::npos) return transition(c, s.substr(0, i));
    }
    return transition(c, s);
  }
  std::string_view ends = c.delim == Delim::DoubleQuote   ? "\""
                          : c.delim == Delim::SingleQuote ? "'"
                                                          : " \t\n\f\r>";
  std::size_t i = s.find_first_of(ends);
  if (i == std::string_view::npos) i = s.size();
  if (c.delim == Delim::SpaceOrTagEnd) {
    if (std::size_t j = s.substr(0, i).find_first_of("\"'<=`"); j != std::string_view::npos) {
      return {errorContext(fmt::format("{:?} in unquoted attr: {}", std::string(1, s[j]), quoteShort(s.substr(0, i)))),
              s.size()};
    }
  }
  // Follow the value's own grammar on the decoded text; when the value ends
  // here this still catches text that joins an action's output wrongly.
  std::string u = unescapeHtml(s.substr(0, i));
  std::string_view rest = u;
  while (!rest.empty()) {
    auto [c1, n] = transition(c, rest);
    c = c1;
    rest.remove_prefix(n);
    if (c.state == State::Error) return {c, s.size()};
  }
  if (i == s.size()) return {c, s.size()};  // still inside the value
  if (c.delim != Delim::SpaceOrTagEnd) ++i;  // the closing quote
  Context n;
  n.state = State::Tag;
  n.element = c.element;
  return {n, i};
}

}  // namespace platform::htmltemplate
