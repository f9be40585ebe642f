#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/core/writer.hpp"
#include "platform/htmltemplate/node.hpp"

namespace platform::htmltemplate {

using TreeMap = std::map<std::string, std::shared_ptr<Tree>, std::less<>>;
using FuncTable = std::map<std::string, platform::core::Func, std::less<>>;

// Points every template call and helper call of `trees` at its target, once
// the trees are final.
void resolveCalls(const TreeMap& trees, const FuncTable& funcs);

// Runs `t` with `data`, streaming into `w`. Trees must have been through the
// escaper; `trees` also resolves {{template}} calls.
platform::core::Status executeTree(const TreeMap& trees, const FuncTable& funcs, const Tree& t,
                                   platform::core::Writer& w, const platform::core::Value& data);

}  // namespace platform::htmltemplate
