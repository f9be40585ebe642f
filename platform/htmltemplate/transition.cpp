/*
 * Tracks which HTML, script, style or URL context a piece of template text leads to. Outside
 * attribute values the text goes straight to the function for the current state, cut short at the
 * end tag of a special element. Inside a value it is first cut at the closing delimiter, decoded,
 * and then stepped through the value's own grammar. Each call may read only a prefix, so the
 * caller repeats it with the returned context.
 */
#include "platform/htmltemplate/transition.hpp"

#include <fmt/format.h>

#include "platform/core/ascii.hpp"
#include "platform/htmltemplate/transitions.hpp"

namespace platform::htmltemplate {

namespace detail {

using platform::core::isHtmlSpace;

std::size_t eatMetaSeparators(std::string_view s, std::size_t i) {
  while (i < s.size() && isMetaSeparator(s[i])) ++i;
  return i;
}

std::size_t eatSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isHtmlSpace(s[i])) ++i;
  return i;
}

// Limits the excerpt in error messages to 32 bytes, with quotes and control characters escaped.
std::string quoteShort(std::string_view s) { return fmt::format("{:?}", std::string(s.substr(0, 32))); }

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

}  // namespace detail

using namespace detail;

Step contextAfterText(Context c, std::string_view s) {
  if (c.delim == Delim::None) {
    // True in an element's content, false while its tag is still being read.
    bool body = c.element != Element::None && c.state != State::Tag && c.state != State::AttrName &&
                c.state != State::AfterName && c.state != State::BeforeValue;
    if (body) {
      // Indexed by the numeric value of Element, so the order must follow that enum.
      static constexpr std::string_view tags[] = {"", "script", "style", "textarea", "title", "meta"};
      std::size_t i = indexTagEnd(s, tags[static_cast<int>(c.element)]);
      // An end tag closes the element even inside a string or comment. For "x=1</script>" in a
      // script, i is 3 and the script grammar gets "x=1"; once that is used up, i is 0 and the
      // context resets without reading anything.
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
    // These characters are refused in an unquoted value: a"b gives an error context and uses up
    // all the text.
    if (std::size_t j = s.substr(0, i).find_first_of("\"'<=`"); j != std::string_view::npos) {
      return {errorContext(fmt::format("{:?} in unquoted attr: {}", std::string(1, s[j]), quoteShort(s.substr(0, i)))),
              s.size()};
    }
  }
  // Follow the value's own grammar on the decoded text; when the value ends
  // here this still catches text that joins an action's output wrongly.
  std::string u = unescapeHtml(s.substr(0, i));
  // A view into u, which must outlive the loop. An empty value skips the loop and leaves the
  // context as it was.
  std::string_view rest = u;
  while (!rest.empty()) {
    auto [c1, n] = transition(c, rest);
    c = c1;
    rest.remove_prefix(n);
    if (c.state == State::Error) return {c, s.size()};
  }
  if (i == s.size()) return {c, s.size()};  // still inside the value
  // An unquoted value leaves its terminator unread, because a '>' there must still close the tag
  // in tTag.
  if (c.delim != Delim::SpaceOrTagEnd) ++i;  // the closing quote
  // Starting afresh drops the attribute, delimiter and URL state; only the element is kept, since
  // tTag needs it at '>' to choose the content state.
  Context n;
  n.state = State::Tag;
  n.element = c.element;
  return {n, i};
}

}  // namespace platform::htmltemplate
