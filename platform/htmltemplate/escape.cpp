#include "platform/htmltemplate/escape.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/htmltemplate/escapers.hpp"
#include "platform/htmltemplate/parse.hpp"

namespace platform::htmltemplate {
namespace {

using platform::core::Error;

// Where a byte of output lands, as far as a browser's parser is concerned.
enum class State : std::uint8_t {
  Text, Tag, AttrName, AfterName, BeforeValue, HtmlCmt, Rcdata, Attr, Url,
  Js, JsDqStr, JsSqStr, JsTmplLit, JsRegexp, JsBlockCmt, JsLineCmt,
  Css, CssDqStr, CssSqStr, CssDqUrl, CssSqUrl, CssUrl, CssBlockCmt, CssLineCmt,
  Error, Dead,
};
enum class Delim : std::uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class Attr : std::uint8_t { None, Script, Style, Url };
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

constexpr const char* kStateNames[] = {
    "stateText", "stateTag", "stateAttrName", "stateAfterName", "stateBeforeValue", "stateHTMLCmt",
    "stateRCDATA", "stateAttr", "stateURL", "stateJS", "stateJSDqStr", "stateJSSqStr", "stateJSTmplLit",
    "stateJSRegexp", "stateJSBlockCmt", "stateJSLineCmt", "stateCSS", "stateCSSDqStr", "stateCSSSqStr",
    "stateCSSDqURL", "stateCSSSqURL", "stateCSSURL", "stateCSSBlockCmt", "stateCSSLineCmt", "stateError",
    "stateDead"};
constexpr const char* kDelimNames[] = {"", "delimDoubleQuote", "delimSingleQuote", "delimSpaceOrTagEnd"};
constexpr const char* kUrlNames[] = {"", "urlPartPreQuery", "urlPartQueryOrFrag", "urlPartUnknown"};
constexpr const char* kJsNames[] = {"", "jsCtxDivOp", "jsCtxUnknown"};
constexpr const char* kAttrNames[] = {"", "attrScript", "attrStyle", "attrURL"};
constexpr const char* kElementNames[] = {"", "elementScript", "elementStyle", "elementTextarea", "elementTitle"};

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart url = UrlPart::None;
  JsCtx js = JsCtx::Regexp;
  Attr attr = Attr::None;
  Element element = Element::None;
  std::string err;  // the full error text when state is Error

  bool eq(const Context& o) const {
    return state == o.state && delim == o.delim && url == o.url && js == o.js && attr == o.attr &&
           element == o.element;
  }

  std::string str() const {
    std::string s = std::string("{") + kStateNames[static_cast<int>(state)];
    for (const char* part : {kDelimNames[static_cast<int>(delim)], kUrlNames[static_cast<int>(url)],
                             kJsNames[static_cast<int>(js)], kAttrNames[static_cast<int>(attr)],
                             kElementNames[static_cast<int>(element)]}) {
      if (*part) s += std::string(" ") + part;
    }
    return s + "}";
  }
};

Context errorContext(std::string text) {
  Context c;
  c.state = State::Error;
  c.err = std::move(text);
  return c;
}

Context dead() {
  Context c;
  c.state = State::Dead;
  return c;
}

bool isComment(State s) {
  return s == State::HtmlCmt || s == State::JsBlockCmt || s == State::JsLineCmt || s == State::CssBlockCmt ||
         s == State::CssLineCmt;
}

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t eatSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isHtmlSpace(s[i])) ++i;
  return i;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string quoteShort(std::string_view s) { return fmt::format("{:?}", std::string(s.substr(0, 32))); }

State attrStartState(Attr a) {
  switch (a) {
    case Attr::Script: return State::Js;
    case Attr::Style: return State::Css;
    case Attr::Url: return State::Url;
    default: return State::Attr;
  }
}

State elementContentState(Element e) {
  switch (e) {
    case Element::Script: return State::Js;
    case Element::Style: return State::Css;
    case Element::Textarea:
    case Element::Title: return State::Rcdata;
    default: return State::Text;
  }
}

Attr attrType(std::string name) {
  if (name.starts_with("data-")) {
    name.erase(0, 5);
  } else if (auto colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return Attr::Url;
    name.erase(0, colon + 1);  // svg:href and xlink:href are href
  }
  static const std::set<std::string, std::less<>> urls = {
      "action", "archive", "background", "cite", "classid", "codebase", "data", "formaction", "href",
      "icon", "longdesc", "manifest", "poster", "profile", "src", "srcset", "usemap", "xmlns", "ping"};
  if (name == "style") return Attr::Style;
  if (urls.contains(name)) return Attr::Url;
  if (name.starts_with("on")) return Attr::Script;
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos) {
    return Attr::Url;
  }
  return Attr::None;
}

Context nudge(Context c) {
  switch (c.state) {
    case State::Tag: c.state = State::AttrName; break;
    case State::BeforeValue:
      c.state = attrStartState(c.attr);
      c.delim = Delim::SpaceOrTagEnd;
      c.attr = Attr::None;
      break;
    case State::AfterName:
      c.state = State::AttrName;
      c.attr = Attr::None;
      break;
    default: break;
  }
  return c;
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
    if (j + tag.size() < s.size() && lower(s.substr(j, tag.size())) == tag &&
        std::string_view("\t\n\f\r />").find(s[j + tag.size()]) != std::string_view::npos) {
      return i;
    }
    from = i + 2;
  }
}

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
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    std::size_t j = i;
    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '-' || s[j] == ':')) ++j;
    if (j != i) {
      Context n;
      n.state = State::Tag;
      if (!end) {
        std::string name = lower(s.substr(i, j - i));
        if (name == "script") n.element = Element::Script;
        else if (name == "style") n.element = Element::Style;
        else if (name == "textarea") n.element = Element::Textarea;
        else if (name == "title") n.element = Element::Title;
      }
      return {n, j};
    }
    k = j;
  }
}

// The end of an attribute name, or npos with an error for a quote or '<'.
std::size_t eatAttrName(std::string_view s, std::size_t i, std::string& err) {
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (isHtmlSpace(c) || c == '=' || c == '>') return i;
    if (c == '\'' || c == '"' || c == '<') {
      err = fmt::format("{:?} in attribute name: {}", std::string(1, c), quoteShort(s));
      return std::string_view::npos;
    }
  }
  return s.size();
}

Step tTag(Context c, std::string_view s) {
  std::size_t i = eatSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    Context n;
    n.state = elementContentState(c.element);
    n.element = c.element;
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
  n.attr = attrType(lower(s.substr(i, j - i)));
  n.state = j == s.size() ? State::AttrName : State::AfterName;
  return {n, j};
}

Step tAttrName(Context c, std::string_view s) {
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

Context tUrlPart(Context c, std::string_view s) {
  if (s.find_first_of("#?") != std::string_view::npos) {
    c.url = UrlPart::QueryOrFrag;
  } else if (eatSpace(s, 0) != s.size() && c.url == UrlPart::None) {
    c.url = UrlPart::PreQuery;
  }
  return c;
}

Step tUrl(Context c, std::string_view s) { return {tUrlPart(c, s), s.size()}; }

bool isJsIdentPart(char c) {
  return c == '_' || c == '$' || std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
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
  static const std::set<std::string, std::less<>> keywords = {
      "break", "case", "continue", "delete", "do", "else", "finally", "in", "instanceof",
      "return", "throw", "try", "typeof", "void"};
  return keywords.contains(s.substr(j)) ? JsCtx::Regexp : JsCtx::DivOp;
}

Step tJs(Context c, std::string_view s) {
  std::size_t i = s.find_first_of("\"'`/");
  if (i == std::string_view::npos) {
    c.js = nextJsCtx(s, c.js);
    return {c, s.size()};
  }
  c.js = nextJsCtx(s.substr(0, i), c.js);
  switch (s[i]) {
    case '"': c.state = State::JsDqStr; c.js = JsCtx::Regexp; break;
    case '\'': c.state = State::JsSqStr; c.js = JsCtx::Regexp; break;
    case '`': c.state = State::JsTmplLit; c.js = JsCtx::Regexp; break;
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
                              : c.state == State::JsTmplLit ? "\\`"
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
  if (s.size() < kw.size() || lower(s.substr(s.size() - kw.size())) != kw) return false;
  if (s.size() == kw.size()) return true;
  char c = s[s.size() - kw.size() - 1];
  return !(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80);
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
      case '"': c.state = State::CssDqStr; return {c, i + 1};
      case '\'': c.state = State::CssSqStr; return {c, i + 1};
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
    case State::Url: return tUrl(c, s);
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

// Decodes the character references a template author may write inside an
// attribute value, so that the value's own grammar (URL, JS, CSS) is followed.
std::string unescapeHtml(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    long code = -1;
    if (ent == "amp") code = '&';
    else if (ent == "lt") code = '<';
    else if (ent == "gt") code = '>';
    else if (ent == "quot") code = '"';
    else if (ent == "apos") code = '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      code = std::strtol(std::string(ent.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
    }
    if (code <= 0 || code >= 0x80) {
      out += s[i];
      continue;
    }
    out += static_cast<char>(code);
    i = semi;
  }
  return out;
}

Step contextAfterText(Context c, std::string_view s) {
  if (c.delim == Delim::None) {
    bool body = c.element != Element::None && c.state != State::Tag && c.state != State::AttrName &&
                c.state != State::AfterName && c.state != State::BeforeValue;
    if (body) {
      static constexpr std::string_view tags[] = {"", "script", "style", "textarea", "title"};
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
  if (i == s.size()) {
    // Still inside the value: follow its own grammar on the decoded text.
    std::string u = unescapeHtml(s);
    std::string_view rest = u;
    while (!rest.empty()) {
      auto [c1, n] = transition(c, rest);
      c = c1;
      rest.remove_prefix(n);
      if (c.state == State::Error) break;
    }
    return {c, s.size()};
  }
  if (c.delim != Delim::SpaceOrTagEnd) ++i;  // the closing quote
  Context n;
  n.state = State::Tag;
  n.element = c.element;
  return {n, i};
}

Context join(const Context& a, const Context& b, std::string_view where, std::string_view what);

// ---- the analysis over the trees.

struct RangeContexts {
  std::vector<Context> breaks, continues;
  RangeContexts* outer = nullptr;
};

struct ActionEdit {
  std::vector<Escaper> escapers;
  bool jsValue = false;
  bool elide = false;
};

class Analyser {
 public:
  explicit Analyser(TreeMap& trees) : trees_(trees) {}

  TreeMap& trees_;
  std::map<std::string, Context> output;
  std::map<std::string, std::shared_ptr<Tree>> derived;
  std::set<std::string> called;
  std::map<Node*, ActionEdit> actionEdits;
  std::map<Node*, std::string> templateEdits, textEdits;
  RangeContexts* range = nullptr;
  const Tree* cur = nullptr;

  std::string where(const Node* n) const {
    if (cur == nullptr || n == nullptr) return "template";
    return "template: " + position(*cur, n->pos);
  }
  Context fail(const Node* n, std::string_view msg) const { return errorContext(where(n) + ": " + std::string(msg)); }

  Context escapeList(Context c, Node* list) {
    if (list == nullptr) return c;
    for (auto& n : list->items) {
      c = escape(c, n.get());
      if (c.state == State::Dead || c.state == State::Error) break;
    }
    return c;
  }

  Context escape(Context c, Node* n) {
    switch (n->kind) {
      case NodeKind::Action: return escapeAction(c, n);
      case NodeKind::Break:
        range->breaks.push_back(c);
        return dead();
      case NodeKind::Continue:
        range->continues.push_back(c);
        return dead();
      case NodeKind::If: return escapeBranch(c, n, "if");
      case NodeKind::With: return escapeBranch(c, n, "with");
      case NodeKind::Range: return escapeBranch(c, n, "range");
      case NodeKind::List: return escapeList(c, n);
      case NodeKind::Template: return escapeCall(c, n);
      case NodeKind::Text: return escapeText(c, n);
      default: return fail(n, "unexpected node");
    }
  }

  Context escapeAction(Context c, Node* n) {
    if (!n->pipe->decl.empty()) return c;  // an assignment prints nothing
    c = nudge(c);
    ActionEdit edit;
    auto& s = edit.escapers;
    if (isComment(c.state)) {
      // The comment around it is removed from the output, and so is it.
      edit.elide = true;
      actionEdits[n] = edit;
      return c;
    }
    switch (c.state) {
      case State::Error: return c;
      case State::Url:
      case State::CssDqStr:
      case State::CssSqStr:
      case State::CssDqUrl:
      case State::CssSqUrl:
      case State::CssUrl:
        switch (c.url) {
          case UrlPart::None: s.push_back(filterUrl); [[fallthrough]];
          case UrlPart::PreQuery:
            s.push_back(c.state == State::CssDqStr || c.state == State::CssSqStr ? escapeCss : normalizeUrl);
            break;
          case UrlPart::QueryOrFrag: s.push_back(escapeUrl); break;
          case UrlPart::Unknown: return fail(n, "action appears in an ambiguous context within a URL");
        }
        break;
      case State::Js:
        edit.jsValue = true;
        c.js = JsCtx::DivOp;  // a '/' after a value divides
        break;
      case State::JsDqStr:
      case State::JsSqStr: s.push_back(escapeJsString); break;
      case State::JsTmplLit: s.push_back(escapeJsTemplate); break;
      case State::JsRegexp: s.push_back(escapeJsRegexp); break;
      case State::Css: s.push_back(filterCssValue); break;
      case State::Text:
      case State::Rcdata: s.push_back(escapeHtml); break;
      case State::Attr: break;
      case State::AttrName:
      case State::Tag:
        c.state = State::AttrName;
        s.push_back(filterHtmlName);
        break;
      default: return fail(n, fmt::format("action in unexpected context {}", c.str()));
    }
    if (c.delim == Delim::SpaceOrTagEnd) s.push_back(escapeHtmlNospace);
    else if (c.delim != Delim::None) s.push_back(escapeHtml);
    if (auto err = predefined(n, c, s); !err.empty()) return fail(n, err);
    actionEdits[n] = edit;
    return c;
  }

  // An author's own `html` or `urlquery` may end a pipeline, where it stands
  // in for the escaper that does the same job (so nothing is escaped twice);
  // anywhere else it would be undone or doubled by the escapers that follow.
  static std::string predefined(const Node* n, const Context& c, std::vector<Escaper>& s) {
    const auto& cmds = n->pipe->items;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      const Node* first = cmds[i]->items[0].get();
      if (first->kind != NodeKind::Identifier) continue;
      bool html = first->builtin == Builtin::Html, query = first->builtin == Builtin::Urlquery;
      if (!html && !query) continue;
      if (i + 1 < cmds.size() || (html && c.delim == Delim::SpaceOrTagEnd)) {
        return fmt::format("predefined escaper {:?} disallowed in template", first->text);
      }
      Escaper same = s.empty() ? nullptr : s.front();
      if ((html && same == escapeHtml) || (query && (same == escapeUrl || same == normalizeUrl))) {
        s.erase(s.begin());
      }
    }
    return {};
  }

  Context joinRange(Context c0, RangeContexts& rc, Node* n) {
    for (const auto& c : rc.breaks) {
      c0 = join(c0, c, where(n), "range");
      if (c0.state == State::Error) return c0;
    }
    for (const auto& c : rc.continues) {
      c0 = join(c0, c, where(n), "range");
      if (c0.state == State::Error) return c0;
    }
    return c0;
  }

  Context escapeBranch(Context c, Node* n, std::string_view what) {
    bool isRange = what == "range";
    RangeContexts rc;
    if (isRange) {
      rc.outer = range;
      range = &rc;
    }
    Context c0 = escapeList(c, n->list.get());
    if (isRange) {
      if (c0.state != State::Error) c0 = joinRange(c0, rc, n);
      range = rc.outer;
      if (c0.state == State::Error) return c0;
      // The body may run again: running it from where it ends must end the same.
      RangeContexts again;
      again.outer = range;
      range = &again;
      Context c1 = conditionally(c0, n->list.get(), nullptr).first;
      c0 = join(c0, c1, where(n), "range");
      if (c0.state == State::Error) {
        range = again.outer;
        return fail(n, "on range loop re-entry: " + c0.err.substr(c0.err.find(": ", c0.err.find(": ") + 1) + 2));
      }
      c0 = joinRange(c0, again, n);
      range = again.outer;
      if (c0.state == State::Error) return c0;
    }
    Context c1 = escapeList(c, n->elseList.get());
    return join(c0, c1, where(n), what);
  }

  using Filter = std::function<bool(Analyser&, const Context&)>;

  // Escapes `list` in a scratch analyser and keeps its edits only if the
  // filter accepts the outcome.
  std::pair<Context, bool> conditionally(const Context& c, Node* list, const Filter& filter) {
    Analyser e1(trees_);
    e1.range = range;
    e1.output = output;
    e1.cur = cur;
    e1.derived = derived;
    Context out = e1.escapeList(c, list);
    bool ok = filter && filter(e1, out);
    if (ok) merge(e1);
    return {out, ok};
  }

  void merge(Analyser& e1) {
    for (auto& [k, v] : e1.output) output[k] = v;
    for (auto& [k, v] : e1.derived) derived[k] = v;
    called.insert(e1.called.begin(), e1.called.end());
    for (auto& [k, v] : e1.actionEdits) actionEdits[k] = v;
    for (auto& [k, v] : e1.templateEdits) templateEdits[k] = v;
    for (auto& [k, v] : e1.textEdits) textEdits[k] = v;
  }

  Context escapeCall(Context c, Node* n) {
    auto [c1, name] = escapeTree(c, n, n->text);
    if (name != n->text) templateEdits[n] = name;
    return c1;
  }

  Tree* lookup(const std::string& name) {
    if (auto it = trees_.find(name); it != trees_.end()) return it->second.get();
    if (auto it = derived.find(name); it != derived.end()) return it->second.get();
    return nullptr;
  }

  std::pair<Context, std::string> escapeTree(const Context& c, const Node* at, const std::string& name) {
    std::string dname = c.eq(Context{}) ? name : name + "$htmltemplate_" + c.str();
    called.insert(dname);
    if (auto it = output.find(dname); it != output.end()) return {it->second, dname};
    Tree* t = lookup(name);
    if (t == nullptr) return {fail(at, fmt::format("no such template {:?}", name)), dname};
    if (dname != name) {
      // Called from another context: escape a copy of its own.
      Tree* dt = lookup(dname);
      if (dt == nullptr) {
        auto copy = std::make_shared<Tree>();
        copy->name = dname;
        copy->parseName = t->parseName;
        copy->source = t->source;
        copy->root = t->root->clone();
        dt = copy.get();
        derived[dname] = std::move(copy);
      }
      t = dt;
    }
    return {outputContext(c, t), dname};
  }

  Context outputContext(const Context& c, Tree* t) {
    auto [c1, ok] = escapeBody(c, t);
    if (!ok && c1.state != State::Error) {
      // Recursive: try again assuming it ends where the first pass ended.
      auto [c2, ok2] = escapeBody(c1, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != State::Error) {
      const Tree* saved = cur;
      cur = t;
      Context e = fail(t->root.get(), fmt::format("cannot compute output context for template {}", t->name));
      cur = saved;
      return e;
    }
    return c1;
  }

  std::pair<Context, bool> escapeBody(const Context& c, Tree* t) {
    // Assume the body ends where it starts, so that a recursive call takes
    // the cached answer instead of recurring forever.
    output[t->name] = c;
    const Tree* saved = cur;
    cur = t;
    auto r = conditionally(c, t->root.get(), [&](Analyser& e1, const Context& c1) {
      if (c1.state == State::Error) return false;
      if (!e1.called.contains(t->name)) return true;
      return c.eq(c1);
    });
    cur = saved;
    if (r.second) output[t->name] = r.first;
    else output.erase(t->name);
    return r;
  }

  Context escapeText(Context c, Node* n) {
    std::string_view s = n->text;
    std::size_t written = 0, i = 0;
    std::string b;
    while (i != s.size()) {
      auto [c1, nread] = contextAfterText(c, s.substr(i));
      std::size_t i1 = i + nread;
      if (isComment(c.state) && c.delim == Delim::None) {
        // Comments are dropped; a JS or CSS block comment still separates tokens.
        if (c.state == State::JsBlockCmt) {
          b += s.substr(written, i1 - written).find_first_of("\n\r") != std::string_view::npos ? "\n" : " ";
        } else if (c.state == State::CssBlockCmt) {
          b += ' ';
        }
        written = i1;
      }
      if (c.state != c1.state && isComment(c1.state) && c1.delim == Delim::None) {
        std::size_t cs = i1 - (c1.state == State::HtmlCmt ? 4 : 2);
        b += s.substr(written, cs - written);
        written = i1;
      }
      if (c1.state == State::Error) {
        return fail(n, c1.err);
      }
      if (i1 == i && c1.eq(c)) return fail(n, "internal error: no progress in text");  // cannot happen
      c = c1;
      i = i1;
    }
    if (written != 0) {
      if (!isComment(c.state) || c.delim != Delim::None) b += s.substr(written);
      textEdits[n] = std::move(b);
    }
    return c;
  }

  void commit() {
    for (auto& [n, e] : actionEdits) {
      n->escapers = e.escapers;
      n->jsValue = e.jsValue;
      n->elide = e.elide;
    }
    for (auto& [n, name] : templateEdits) n->text = name;
    for (auto& [n, text] : textEdits) n->text = text;
    for (auto& [name, t] : derived) trees_[name] = t;
    actionEdits.clear();
    templateEdits.clear();
    textEdits.clear();
    derived.clear();
  }
};

Context join(const Context& a, const Context& b, std::string_view where, std::string_view what) {
  if (a.state == State::Error) return a;
  if (b.state == State::Error) return b;
  if (a.state == State::Dead) return b;
  if (b.state == State::Dead) return a;
  if (a.eq(b)) return a;
  Context c = a;
  c.url = b.url;
  if (c.eq(b)) {
    c.url = UrlPart::Unknown;  // an error only if an action lands there
    return c;
  }
  c = a;
  c.js = b.js;
  if (c.eq(b)) {
    c.js = JsCtx::Unknown;
    return c;
  }
  // A nudged context may join an unnudged one: <p title={{if .C}}{{.}}{{end}}
  Context na = nudge(a), nb = nudge(b);
  if (!(na.eq(a) && nb.eq(b))) {
    Context e = join(na, nb, where, what);
    if (e.state != State::Error) return e;
  }
  return errorContext(
      fmt::format("{}: {{{{{}}}}} branches end in different contexts: {}, {}", where, what, a.str(), b.str()));
}

}  // namespace

std::map<std::string, Error, std::less<>> escapeAll(TreeMap& trees) {
  std::map<std::string, Error, std::less<>> errors;
  std::vector<std::string> names;
  for (const auto& [name, t] : trees) names.push_back(name);
  Analyser done(trees);
  for (const auto& name : names) {
    Analyser e(trees);
    e.output = done.output;
    auto [c, dname] = e.escapeTree(Context{}, nullptr, name);
    if (c.state == State::Error) {
      errors.emplace(name, Error(c.err));
      continue;
    }
    if (c.state != State::Text) {
      errors.emplace(name, Error(fmt::format("template: {}: ends in a non-text context: {}", name, c.str())));
      continue;
    }
    e.commit();
    for (auto& [k, v] : e.output) done.output[k] = v;
  }
  return errors;
}

}  // namespace platform::htmltemplate
