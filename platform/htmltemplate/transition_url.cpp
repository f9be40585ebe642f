#include "platform/htmltemplate/transitions.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"

// URLs in attribute values, and the content of a meta element read as a refresh.

namespace platform::htmltemplate::detail {

using platform::core::asciiLower;
using platform::core::isAsciiAlnum;
using platform::core::isHtmlSpace;

namespace {

bool isSchemeChar(char c) { return isAsciiAlnum(c) || c == '+' || c == '-' || c == '.'; }

}  // namespace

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

}  // namespace platform::htmltemplate::detail
