#pragma once

// The transitions of the escaping context through template text, one file per
// language: transition_html.cpp, transition_url.cpp, transition_js.cpp and
// transition_css.cpp; transition.cpp picks one by state. Each consumes a
// prefix of the text and returns the context it leads to.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/htmltemplate/context.hpp"
#include "platform/htmltemplate/transition.hpp"

namespace platform::htmltemplate::detail {

std::size_t eatMetaSeparators(std::string_view s, std::size_t i);
std::size_t eatSpace(std::string_view s, std::size_t i);
// A short quoted excerpt of template text for an error.
std::string quoteShort(std::string_view s);
// The index of "</tag" (any case) followed by a tag-name terminator, or npos.
std::size_t indexTagEnd(std::string_view s, std::string_view tag);

Step transition(Context c, std::string_view s);

// HTML
Step tText(Context c, std::string_view s);
Step tTagName(Context c, std::string_view s);
Step tTag(Context c, std::string_view s);
Step tAttrName(Context c, std::string_view s);
Step tAfterName(Context c, std::string_view s);
Step tBeforeValue(Context c, std::string_view s);
Step tHtmlCmt(Context c, std::string_view s);
// URLs (in CSS too) and meta refresh content
// The part of a URL that the text leaves the context in.
Context tUrlPart(Context c, std::string_view s);
Step tUrl(Context c, std::string_view s);
Step tMetaContent(Context c, std::string_view s);
// JS, and the comments CSS shares with it
Step tJs(Context c, std::string_view s);
Step tJsDelimited(Context c, std::string_view s);
Step tBlockCmt(Context c, std::string_view s);
Step tLineCmt(Context c, std::string_view s);
// CSS
Step tCss(Context c, std::string_view s);
Step tCssStr(Context c, std::string_view s);

}  // namespace platform::htmltemplate::detail
