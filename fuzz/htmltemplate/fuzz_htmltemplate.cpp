// Any bytes as a template: parsing returns a set or an error, and running it
// (which includes the escaping analysis) returns output or an error, never
// crashes. Templates that call templates can recurse in a tree as wide as
// they like, so those inputs are parsed but not run.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/value.hpp"
#include "platform/core/writer.hpp"
#include "platform/htmltemplate/template_set.hpp"

// g++ traces floating-point comparisons too; libFuzzer has no use for them.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::htmltemplate::TemplateSet set("t");
  set.setFuncs({{"up", [](std::span<const platform::core::Value> a) -> platform::core::Result<platform::core::Value> {
                   if (a.size() != 1) return platform::core::fail("want 1 argument");
                   return a[0];
                 }}});
  if (!set.parse("t", text)) return 0;
  if (text.find("template") != std::string_view::npos || text.find("block") != std::string_view::npos) {
    return 0;
  }
  using platform::core::List;
  using platform::core::Map;
  platform::core::Value value = Map{{"A", "<a href=\"javascript:x\">'&"},
                                    {"N", 42},
                                    {"F", -0.5},
                                    {"L", List{1, "two", Map{{"k", "v"}}}},
                                    {"M", Map{{"x", true}}}};
  platform::core::StringWriter w;
  (void)set.execute(w, value);
  return 0;
}
