#include <gtest/gtest.h>

#include "tests/platform/htmltemplate/test_util.hpp"

namespace platform::htmltemplate {
namespace {

using platform::core::List;
using platform::core::Map;
using platform::core::Value;
using testing::render;

TEST(Smoke, Basic) {
  Value data = Map{{"Name", "<b>"}, {"N", 3}, {"L", List{1, 2.5, "x"}}};
  EXPECT_EQ(render("Hi {{.Name}} {{.N}} {{.L}} {{range $i, $e := .L}}{{$i}}={{$e}};{{end}}", data), "");
}

}  // namespace
}  // namespace platform::htmltemplate
