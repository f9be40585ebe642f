#pragma once

#include <span>
#include <string>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/htmltemplate/node.hpp"

namespace platform::htmltemplate {

// Go's default (%v) form: 42, 2.5, 1e+21, true, [a b], map[k:v], <nil>.
void appendValue(std::string& out, const platform::core::Value& v);
std::string printValue(const platform::core::Value& v);

// Go's truth: false, 0, empty text/list/map and nil are false.
bool truth(const platform::core::Value& v);

// The builtins other than and/or (which the executor short-circuits).
platform::core::Result<platform::core::Value> callBuiltin(Builtin b, std::span<const platform::core::Value* const> args);

}  // namespace platform::htmltemplate
