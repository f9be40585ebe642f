/*
 * Renders small templates and compares the output byte for byte, to pin how a substituted value is
 * escaped for the HTML, URL, script or style context around it. The first test goes through
 * render(), which builds a new set for each row, so rows can't affect one another. The other two
 * drive a TemplateSet directly because they run the same set twice. A template whose context can't
 * be settled must still parse and then be refused on execution, so these tests assert the parse
 * first and read the message from the execution result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/htmltemplate/test_util.hpp"

namespace platform::htmltemplate {
namespace {

using platform::core::List;
using platform::core::Map;
using platform::core::Value;
using testing::render;

// One row: `tmpl` is rendered with `x` bound to the key X, and the result must equal `want`
// exactly; `what` only labels a failure.
struct Case {
  const char* what;
  const char* tmpl;
  // Kept as a Value rather than text because script output depends on the type: 42 comes out as `
  // 42 ` with a space on each side, a list as a JSON array, and a null element as `null`.
  Value x;
  // render() returns failures as text starting with PARSE: or EXEC:, so equality with plain output
  // also proves that both steps succeeded.
  const char* want;
};

// Each payload through the context it lands in.
TEST(Escape, ValueIsEscapedForWhereItLands) {
  const Case cases[] = {
      {"text: script tag", "<p>{{.X}}</p>", "<script>alert(1)</script>",
       "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"text: entity and quotes", "{{.X}}", "a&b \"c\" 'd'", "a&amp;b &#34;c&#34; &#39;d&#39;"},
      {"text: number", "{{.X}}", 2.5, "2.5"},
      {"text: absent value", "<p>{{.Missing}}</p>", Value(), "<p></p>"},
      {"rcdata: title", "<title>{{.X}}</title>", "</title><script>x</script>",
       "<title>&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;</title>"},
      {"rcdata: textarea", "<textarea>{{.X}}</textarea>", "</textarea><b>", "<textarea>&lt;/textarea&gt;&lt;b&gt;</textarea>"},
      {"double-quoted attr: breakout", "<a title=\"{{.X}}\">", "\" onmouseover=\"alert(1)",
       "<a title=\"&#34; onmouseover=&#34;alert(1)\">"},
      {"single-quoted attr: breakout", "<a title='{{.X}}'>", "' onclick='x", "<a title='&#39; onclick=&#39;x'>"},
      {"unquoted attr: event handler", "<a title={{.X}}>", "x onclick=alert(1)", "<a title=x&#32;onclick&#61;alert(1)>"},
      {"unquoted attr: empty", "<a title={{.X}} id=1>", "", "<a title=ZgotmplZ id=1>"},
      {"attr name: event handler", "<input {{.X}}=\"1\">", "onclick", "<input ZgotmplZ=\"1\">"},
      {"attr name: plain", "<input {{.X}}>", "checked", "<input checked>"},
      {"url: javascript scheme", "<a href=\"{{.X}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"url: mixed-case scheme", "<a href=\"{{.X}}\">", " JavaScript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"url: data scheme", "<img src=\"{{.X}}\">", "data:text/html,<script>alert(1)</script>", "<img src=\"#ZgotmplZ\">"},
      {"url: unquoted src", "<img src={{.X}}>", "javascript:x", "<img src=#ZgotmplZ>"},
      {"url: custom url attribute", "<div data-url=\"{{.X}}\">", "javascript:x", "<div data-url=\"#ZgotmplZ\">"},
      {"url: https normalised", "<a href=\"{{.X}}\">", "https://ex.com/a b?q=1&r=<x>",
       "<a href=\"https://ex.com/a%20b?q=1&amp;r=%3cx%3e\">"},
      {"url: mailto kept", "<a href=\"{{.X}}\">", "mailto:a@b.example", "<a href=\"mailto:a@b.example\">"},
      {"url: relative kept", "<a href=\"{{.X}}\">", "/go/quotes?id=3#top", "<a href=\"/go/quotes?id=3#top\">"},
      {"url: in query", "<a href=\"/s?q={{.X}}\">", "a&b=c d\"'", "<a href=\"/s?q=a%26b%3dc%20d%22%27\">"},
      {"url: in path after scheme", "<a href=\"http://x/{{.X}}\">", "javascript:x", "<a href=\"http://x/javascript:x\">"},
      {"js attr: quote breakout", "<button onclick=\"f({{.X}})\">", "\");alert(1);//",
       "<button onclick=\"f(&#34;\\u0022);alert(1);\\/\\/&#34;)\">"},
      {"js: script end tag", "<script>var x = {{.X}};</script>", "</script><script>alert(1)</script>",
       "<script>var x = \"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\u003c\\/script\\u003e\";</script>"},
      {"js: number padded", "<script>var n = {{.X}};</script>", 42, "<script>var n =  42 ;</script>"},
      {"js: list as JSON", "<script>var l = {{.X}};</script>", List{"a", 1, true, Value()},
       "<script>var l = [\"a\",1,true,null];</script>"},
      {"js: map as JSON", "<script>var m = {{.X}};</script>", Map{{"k", "<v>"}},
       "<script>var m = {\"k\":\"\\u003cv\\u003e\"};</script>"},
      {"js string: breakout", "<script>var s = \"{{.X}}\";</script>", "\"; alert(1); \"",
       "<script>var s = \"\\u0022; alert(1); \\u0022\";</script>"},
      {"js string: end tag", "<script>var s = '{{.X}}';</script>", "</script>",
       "<script>var s = '\\u003c\\/script\\u003e';</script>"},
      {"js regexp", "<script>var r = /{{.X}}/;</script>", ".*", "<script>var r = /\\.\\*/;</script>"},
      {"css attr: expression", "<p style=\"color: {{.X}}\">", "expression(alert(1))", "<p style=\"color: ZgotmplZ\">"},
      {"css attr: plain value", "<p style=\"color: {{.X}}\">", "red", "<p style=\"color: red\">"},
      {"css attr: url payload", "<p style=\"color: {{.X}}\">", "url(javascript:x)", "<p style=\"color: ZgotmplZ\">"},
      {"css: breakout of rule", "<style>p { color: {{.X}} }</style>", "red;}body{background:red",
       "<style>p { color: ZgotmplZ }</style>"},
      {"css url(): javascript", "<div style=\"background: url({{.X}})\">", "javascript:alert(1)",
       "<div style=\"background: url(#ZgotmplZ)\">"},
      {"css url(): quoted, normalised", "<style>p { background: url('{{.X}}') }</style>", "/i.png?a='b'",
       "<style>p { background: url('/i.png?a=%27b%27') }</style>"},
      {"css string", "<style>p:after { content: \"{{.X}}\" }</style>", "\"}</style>",
       "<style>p:after { content: \"\\22\\7d\\3c\\2fstyle\\3e \" }</style>"},
      {"html comment dropped", "a<!-- secret {{.X}} -->b<!--x-->c", "v", "abc"},
      {"js comments dropped", "<script>a = 1; /* c {{.X}} */ b = 2; // d\nc = 3</script>", "v",
       "<script>a = 1;    b = 2; \nc = 3</script>"},
      {"template called in url and text", "{{define \"v\"}}{{.}}{{end}}<a href=\"{{template \"v\" .X}}\">{{template \"v\" .X}}</a>",
       "javascript:<b>", "<a href=\"#ZgotmplZ\">javascript:&lt;b&gt;</a>"},
      {"valueless attribute in a branch", "<option {{if .X}}selected{{end}} value=\"{{.X}}\">", "v",
       "<option selected value=\"v\">"},
      {"own html escaper not doubled", "<p title=\"{{.X | html}}\">{{html .X}}</p>", "<&>", "<p title=\"&lt;&amp;&gt;\">&lt;&amp;&gt;</p>"},
      {"own urlquery not doubled", "<a href=\"/s?q={{.X | urlquery}}\">", "a b&c", "<a href=\"/s?q=a+b%26c\">"},
      {"branches join in attr", "<a title=\"{{if .X}}{{.X}}{{else}}none{{end}}\">", "<y>", "<a title=\"&lt;y&gt;\">"},
  };
  for (const auto& c : cases) {
    // The templates reach the value as a field, so it needs a map around it; a name the map lacks,
    // such as .Missing, renders as nothing.
    Value data = Map{{"X", c.x}};
    EXPECT_EQ(render(c.tmpl, data), c.want) << c.what;
  }
}

// Templates whose output context cannot be known fail at first execution,
// with a message that says why, and keep failing the same way.
TEST(Escape, UnsafeTemplatesFailAtFirstExecution) {
  // `want` is matched as a fragment of the error text, so a row may pin the position or leave it
  // out. Columns count from one: in `<a {{if` the keyword stands at column 6, hence `t:1:6`.
  struct Bad {
    // In the first row one branch ends after a finished attribute and the other inside an open
    // quote, so the text after {{end}} would have no single context.
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"<a {{if .C}}href=\"x\"{{else}}title=\"{{end}}>", "t:1:6: {{if}} branches end in different contexts"},
      {"<p>{{range .L}}<a title=\"{{.}}{{end}}\">",
       "{{range}} branches end in different contexts"},
      {"<a href=\"{{.X}}", "template: t: ends in a non-text context: {stateURL delimDoubleQuote"},
      {"<a title=", "ends in a non-text context: {stateBeforeValue"},
      {"<a href=\"{{if .C}}/a?{{else}}/b{{end}}{{.X}}\">", "ambiguous context within a URL"},
      {"<a title=x\"y>", "\"\\\"\" in unquoted attr"},
      {"<a {{template \"nope\"}}>", "no such template \"nope\""},
      {"<p>{{.X | html | printf \"%s\"}}</p>", "predefined escaper \"html\" disallowed in template"},
      {"<script>var r = {{if .C}}a{{else}}b +{{end}} / 2;</script>",
       "'/' could start a division or regexp"},
  };
  for (const auto& c : cases) {
    // One set per row, because a set refuses further parsing once it has been executed.
    TemplateSet set("t");
    // The context check belongs to execution, so the parse has to succeed for the row to test the
    // right stage.
    ASSERT_TRUE(set.parse("t", c.tmpl)) << c.tmpl;
    platform::core::StringWriter w;
    // The keys cover the names the templates use, so the error comes from checking the template
    // and not from evaluating a value.
    auto first = set.execute(w, Map{{"C", true}, {"L", List{1}}, {"X", "x"}});
    ASSERT_FALSE(first) << c.tmpl;
    EXPECT_THAT(first.error().text(), ::testing::HasSubstr(c.want)) << c.tmpl;
    // The refusal comes before any output: even the literal `<p>` that opens the range row mustn't
    // reach the writer.
    EXPECT_EQ(w.str(), "") << c.tmpl;
    // Different data on the second run: the verdict depends on the template alone, so the text
    // must stay the same with C, L and X gone.
    auto second = set.execute(w, Value());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), first.error().text());
  }
}

// A fragment that ends inside a tag is fine as long as it is only called
// from inside a tag; executing it on its own is refused.
TEST(Escape, FragmentsAreCheckedPerEntryPoint) {
  TemplateSet set("page");
  // `open` stops inside the quoted href, and the root supplies the rest of the value, `/x`,
  // together with the closing quote.
  ASSERT_TRUE(set.parse("page", "{{define \"open\"}}<a href=\"{{.}}{{end}}{{template \"open\" .}}/x\">y</a>"));
  platform::core::StringWriter w;
  // The scheme check rejects the value as a whole, so no part of `a"b` remains, and the literal
  // `/x` still follows in the same attribute.
  ASSERT_TRUE(set.execute(w, Value("javascript:a\"b")));
  EXPECT_EQ(w.str(), "<a href=\"#ZgotmplZ/x\">y</a>");
  // The successful run from `page` mustn't count as approval of `open`, which as an entry point
  // leaves its attribute unfinished.
  auto r = set.executeTemplate(w, "open", Value("v"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), ::testing::HasSubstr("ends in a non-text context"));
}

}  // namespace
}  // namespace platform::htmltemplate
