#include "platform/htmltemplate/transitions.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"

// HTML outside attribute values: text, tags, attribute names and comments.

namespace platform::htmltemplate::detail {

using platform::core::asciiLower;
using platform::core::isAsciiAlnum;
using platform::core::isHtmlSpace;

namespace {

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

// After its first letter a tag name runs to a blank, '/' or '>', as browsers read it.
bool isTagNameChar(char c) { return !isHtmlSpace(c) && c != '/' && c != '>'; }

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

}  // namespace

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

}  // namespace platform::htmltemplate::detail
