/*
 * Describes, adjusts and reconciles escaping contexts for the analysis that walks the templates.
 * The helpers map an attribute or element kind to the state its content starts in, and nudge()
 * moves a context that stands between two states to the one an action would see. join() builds on
 * them: it looks for a context that holds after either of two branches, relaxing one difference at
 * a time, and reports an error when none fits.
 */
#include "platform/htmltemplate/context.hpp"

#include <fmt/format.h>

namespace platform::htmltemplate {
namespace {

// Indexed by the value of State, so the order must match the enum; the tables below follow their
// own enums the same way. There an empty first name makes str() leave out the zero value.
constexpr const char* kStateNames[] = {
    "stateText", "stateTagName", "stateTag", "stateAttrName", "stateAfterName", "stateBeforeValue",
    "stateHTMLCmt", "stateRCDATA", "stateAttr", "stateURL", "stateSrcset", "stateMetaContent",
    "stateMetaRefresh", "stateJS", "stateJSDqStr", "stateJSSqStr", "stateJSTmplLit", "stateJSRegexp",
    "stateJSBlockCmt", "stateJSLineCmt", "stateCSS", "stateCSSDqStr", "stateCSSSqStr", "stateCSSDqURL",
    "stateCSSSqURL", "stateCSSURL", "stateCSSBlockCmt", "stateCSSLineCmt", "stateError", "stateDead"};
constexpr const char* kDelimNames[] = {"", "delimDoubleQuote", "delimSingleQuote", "delimSpaceOrTagEnd"};
constexpr const char* kUrlNames[] = {"", "urlPartPreQuery", "urlPartQueryOrFrag", "urlPartUnknown", "urlPartScheme",
                                      "urlPartSchemeAfterValue"};
constexpr const char* kJsNames[] = {"", "jsCtxDivOp", "jsCtxUnknown"};
constexpr const char* kAttrNames[] = {"", "attrScript", "attrStyle", "attrURL", "attrSrcset", "attrMetaContent"};
constexpr const char* kElementNames[] = {"", "elementScript", "elementStyle", "elementTextarea", "elementTitle", "elementMeta"};

}  // namespace

// escapeTree() builds template names from this text, so contexts that eq() tells apart must print
// differently. State Attr with a double quote gives {stateAttr delimDoubleQuote}; open brace
// counts 0 and 2 add jsBraces:0:2.
std::string Context::str() const {
  std::string s = std::string("{") + kStateNames[static_cast<int>(state)];
  for (const char* part : {kDelimNames[static_cast<int>(delim)], kUrlNames[static_cast<int>(url)],
                           kJsNames[static_cast<int>(js)], kAttrNames[static_cast<int>(attr)],
                           kElementNames[static_cast<int>(element)]}) {
    if (*part) s += std::string(" ") + part;
  }
  if (!jsBraces.empty()) {
    s += " jsBraces";
    for (auto n : jsBraces) s += fmt::format(":{}", n);
  }
  return s + "}";
}

Context errorContext(std::string text) {
  Context c;
  c.state = State::Error;
  c.err = std::move(text);
  return c;
}

// Marks a path that ends at a break or continue; join() then takes the other side unchanged.
Context dead() {
  Context c;
  c.state = State::Dead;
  return c;
}

bool isComment(State s) {
  return s == State::HtmlCmt || s == State::JsBlockCmt || s == State::JsLineCmt || s == State::CssBlockCmt ||
         s == State::CssLineCmt;
}

State attrStartState(Attr a) {
  switch (a) {
    case Attr::Script: return State::Js;
    case Attr::Style: return State::Css;
    case Attr::Url: return State::Url;
    case Attr::Srcset: return State::Srcset;
    case Attr::MetaContent: return State::MetaContent;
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
      // No quote has been read, so the value runs unquoted up to a blank or the tag's end. attr
      // chooses the state and must be read before it is cleared.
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
  if ((a.state == State::TagName) != (b.state == State::TagName)) {
    // One branch may have left a tag name open: join as tags, but keep what
    // follows from lengthening that name.
    Context ta = a, tb = b;
    if (ta.state == State::TagName) ta.state = State::Tag;
    if (tb.state == State::TagName) tb.state = State::Tag;
    Context j = join(ta, tb, where, what);
    // Going back to TagName makes escapeAction() refuse an action placed directly after the join.
    if (j.state == State::Tag || j.state == State::AttrName) {
      j.state = State::TagName;
      j.attr = Attr::None;
    }
    return j;
  }
  // Copies a with b's url: if that equals b, the url part was the only difference. The js field is
  // tried the same way below.
  Context c = a;
  c.url = b.url;
  if (c.eq(b)) {
    // A scheme still open on one side is treated as open on both: a value
    // after the join is filtered as at a URL's start, which is safe for both.
    auto open = [](UrlPart u) { return u == UrlPart::Scheme || u == UrlPart::SchemeAfterValue; };
    auto settled = [](UrlPart u) { return u == UrlPart::PreQuery; };
    // PreQuery with Scheme gives Scheme, and PreQuery with SchemeAfterValue gives
    // SchemeAfterValue. If either side is None, QueryOrFrag or Unknown, the result is Unknown.
    if ((open(a.url) || settled(a.url)) && (open(b.url) || settled(b.url))) {
      c.url = a.url == UrlPart::SchemeAfterValue || b.url == UrlPart::SchemeAfterValue ? UrlPart::SchemeAfterValue
                                                                                        : UrlPart::Scheme;
    } else {
      c.url = UrlPart::Unknown;  // an error only if an action lands there
    }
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
  // Recurses only when nudging changed a side. A nudged context does not change again, so this
  // ends. A failure in there is dropped, and the message below shows the contexts as they were.
  if (!(na.eq(a) && nb.eq(b))) {
    Context e = join(na, nb, where, what);
    if (e.state != State::Error) return e;
  }
  return errorContext(
      fmt::format("{}: {{{{{}}}}} branches end in different contexts: {}, {}", where, what, a.str(), b.str()));
}

}  // namespace platform::htmltemplate
