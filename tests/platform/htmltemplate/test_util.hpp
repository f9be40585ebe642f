#pragma once

#include <string>
#include <string_view>

#include "platform/core/value.hpp"
#include "platform/core/writer.hpp"
#include "platform/htmltemplate/template_set.hpp"

namespace platform::htmltemplate::testing {

// Parses `text` as the root of a fresh set and runs it; the output or the
// error text, whichever comes out.
inline std::string render(std::string_view text, const platform::core::Value& data = {},
                          const FuncMap& funcs = {}) {
  TemplateSet set("t");
  set.setFuncs(funcs);
  if (auto r = set.parse("t", text); !r) return "PARSE: " + r.error().text();
  platform::core::StringWriter w;
  if (auto r = set.execute(w, data); !r) return "EXEC: " + r.error().text();
  return w.take();
}

}  // namespace platform::htmltemplate::testing
