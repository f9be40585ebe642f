#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::htmltemplate {

// Where a byte of output lands, as far as a browser's parser is concerned.
enum class State : std::uint8_t {
  Text, TagName, Tag, AttrName, AfterName, BeforeValue, HtmlCmt, Rcdata, Attr, Url, Srcset,
  MetaContent, MetaRefresh,
  Js, JsDqStr, JsSqStr, JsTmplLit, JsRegexp, JsBlockCmt, JsLineCmt,
  Css, CssDqStr, CssSqStr, CssDqUrl, CssSqUrl, CssUrl, CssBlockCmt, CssLineCmt,
  Error, Dead,
};
// TagName: right after a tag name that the template text ended, so that an
// action there would lengthen the name. MetaContent: the start of a meta
// element's content, which browsers read as "delay; url=..." when it begins
// with a digit; MetaRefresh: after such a delay, before its URL starts.
enum class Delim : std::uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };
// Scheme: only scheme characters so far, all template text, so the text
// that follows may still end the scheme; SchemeAfterValue: the same once an
// action took part, so following text must not end the scheme.
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown, Scheme, SchemeAfterValue };
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class Attr : std::uint8_t { None, Script, Style, Url, Srcset, MetaContent };
// The element whose tag is being read or whose body follows. Meta only lasts
// to the end of its tag: its content attribute is a URL carrier.
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title, Meta };

// The escaping context: a small value compared by equality. The analysis
// carries one through the template text and picks each action's escapers
// from it.
struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart url = UrlPart::None;
  JsCtx js = JsCtx::Regexp;
  Attr attr = Attr::None;
  Element element = Element::None;
  // Inside JS template literal substitutions: the open brace count of each
  // `${`, innermost last. A '}' at count zero returns to the literal.
  std::vector<std::uint32_t> jsBraces;
  std::string err;  // the full error text when state is Error

  bool eq(const Context& o) const {
    return state == o.state && delim == o.delim && url == o.url && js == o.js && attr == o.attr &&
           element == o.element && jsBraces == o.jsBraces;
  }
  std::string str() const;
};

// What ends the delay of a meta refresh: its URL follows.
inline bool isMetaSeparator(char c) {
  return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

Context errorContext(std::string text);
Context dead();
bool isComment(State s);
// The state a value of this attribute kind starts in.
State attrStartState(Attr a);
// The state of the body of this element.
State elementContentState(Element e);
// Where an action lands when it stands where the text before it left off
// between states (an attribute name, a value without quotes).
Context nudge(Context c);
// The context after two branches that started alike; an error context if
// they cannot be reconciled. `where` and `what` name the branch for it.
Context join(const Context& a, const Context& b, std::string_view where, std::string_view what);

}  // namespace platform::htmltemplate
