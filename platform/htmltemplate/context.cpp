#include "platform/htmltemplate/context.hpp"

#include <fmt/format.h>

namespace platform::htmltemplate {
namespace {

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

}  // namespace

std::string Context::str() const {
  std::string s = std::string("{") + kStateNames[static_cast<int>(state)];
  for (const char* part : {kDelimNames[static_cast<int>(delim)], kUrlNames[static_cast<int>(url)],
                           kJsNames[static_cast<int>(js)], kAttrNames[static_cast<int>(attr)],
                           kElementNames[static_cast<int>(element)]}) {
    if (*part) s += std::string(" ") + part;
  }
  return s + "}";
}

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

}  // namespace platform::htmltemplate
