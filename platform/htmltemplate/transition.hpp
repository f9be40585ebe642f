#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/htmltemplate/context.hpp"

namespace platform::htmltemplate {

// A context and how many bytes of the text were read to reach it.
using Step = std::pair<Context, std::size_t>;

// Reads a prefix of template text `s` from context `c`: the context it leads
// to and the bytes consumed (which may be none when only the context
// changes). Called until the text is used up.
Step contextAfterText(Context c, std::string_view s);

// The text of an attribute value as the browser decodes it, as far as the
// grammars inside values (URL, JS, CSS) are concerned.
std::string unescapeHtml(std::string_view s);

}  // namespace platform::htmltemplate
