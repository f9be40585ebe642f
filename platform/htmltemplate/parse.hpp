#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/htmltemplate/node.hpp"

namespace platform::htmltemplate {

// Parses one file's text. The first tree is the file's top-level text, named
// `name`; the rest are the templates it defines (`define` and `block`), in
// order. `hasHelper` says whether a function name is installed in the set.
platform::core::Result<std::vector<std::shared_ptr<Tree>>> parseText(
    std::string_view name, std::string text, const std::function<bool(std::string_view)>& hasHelper);

}  // namespace platform::htmltemplate
