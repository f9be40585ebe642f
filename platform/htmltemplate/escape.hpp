#pragma once

#include <map>
#include <string>

#include "platform/core/error.hpp"
#include "platform/htmltemplate/exec.hpp"

namespace platform::htmltemplate {

// The contextual analysis: works out, for every template of the set executed
// from HTML text, the context of each action and chains the matching
// escapers onto it. Templates called from other contexts get derived copies,
// which are added to `trees`. Returns the error of each template that cannot
// be executed safely; the others are ready to run.
std::map<std::string, platform::core::Error, std::less<>> escapeAll(TreeMap& trees);

}  // namespace platform::htmltemplate
