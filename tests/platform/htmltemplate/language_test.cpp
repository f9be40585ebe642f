/*
 * Runs templates against a common set of data and pins what the template language prints and how
 * it words its errors. The tables go through render(), which returns either the output or an error
 * prefixed with PARSE: or EXEC:, so one string comparison tells which stage failed as well as how.
 * Output passes the HTML escaper too, which is why expected texts hold `&lt;nil&gt;` and `&#34;`.
 * Only the end of the last test uses a TemplateSet directly, because it examines the error object
 * rather than its text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/htmltemplate/test_util.hpp"

namespace platform::htmltemplate {
namespace {

using platform::core::Error;
using platform::core::List;
using platform::core::Map;
using platform::core::Value;
using testing::render;
using ::testing::HasSubstr;

// Values the table rows read. Zero, an empty string and an empty list exercise the false branches,
// the map lists b before a so that sorted output is visible, and 1234567.0 is a whole number large
// enough to print with an exponent, as 1.234567e+06.
Value data() {
  // Needs an integer as its first argument. `{{call .Twice 21}}` gives 42, and the method form
  // `{{$.Twice $.N}}` reaches the same function and gives 6.
  platform::core::Func twice = [](std::span<const Value> a) -> platform::core::Result<Value> {
    return Value(*a[0].asInt() * 2);
  };
  return Map{{"Name", "Ann"},
             {"N", 3},
             {"F", 2.5},
             {"Big", 1e21},
             {"Mil", 1234567.0},
             {"B", true},
             {"Z", 0},
             {"E", ""},
             {"L", List{1, 2, 3}},
             {"S", List{"a", "b"}},
             {"Empty", List{}},
             {"M", Map{{"b", 2}, {"a", 1}}},
             {"User", Map{{"Name", "Bob"}, {"Tags", List{"x", "y"}}}},
             {"Twice", twice}};
}

// Control flow has to stop where the language says. In the range over .L, 2 is skipped by continue
// and 3 ends the loop by break, so only 1 is printed. `and 1 0 (index .L 99)` yields 0 without
// evaluating the index, which would be out of range.
TEST(Language, ActionsAndBuiltins) {
  struct Case {
    // print puts a space between two operands only when neither is a string, so `1 2.5 "s"` gives
    // `1 2.5s`. A character constant is a number: 'a' prints as 97.
    const char* tmpl;
    // A bad printf format isn't an execution error; its complaint becomes part of the output, as
    // `%!(BADWIDTH)` or, for a verb without an operand, `%!d(MISSING)`.
    const char* want;
  } cases[] = {
      {"{{.User.Name}}|{{.Missing}}|{{.Missing.Deeper}}", "Bob||"},
      {"a  {{- .N -}}  b|a {{- /* note */ -}} b|a{{/* x */}}b", "a3b|ab|ab"},
      {"{{$x := .N}}{{$x}}{{$x = 5}}{{$x}}{{with $y := .User}}{{$y.Name}}{{end}}", "35Bob"},
      {"{{printf \"%99999d|%d\" 1}} {{.N | printf \"%03d\"}} {{printf \"%d-%s\" (len .L) (index .S 1)}} {{printf \"%.2f|%5s|%-4s|%.2s|%v|%q\" .F \"ab\" \"c\" \"xyz\" .L \"q\"}}",
       "%!(BADWIDTH)|%!d(MISSING) 003 3-b 2.50|   ab|c   |xy|[1 2 3]|&#34;q&#34;"},
      {"{{print 1e-5 0.0001 123456.0 1e6 -0.5 1e3}}", "1e-05 0.0001 123456 1e+06 -0.5 1000"},
      {"{{print 1 2.5 \"s\" `r` true nil 'a' 0x10 -7 1e3}}", "1 2.5srtrue &lt;nil&gt; 97 16 -7 1000"},
      {"{{.L}} {{.M}} {{.F}} {{.Big}} {{.Mil}} {{.B}} {{.Z}}", "[1 2 3] map[a:1 b:2] 2.5 1e+21 1.234567e+06 true 0"},
      {"{{if .Z}}a{{else if .E}}b{{else if .B}}c{{else}}d{{end}}", "c"},
      {"{{range $i, $v := .S}}{{$i}}:{{$v}} {{end}}|{{range $k, $v := .M}}{{$k}}={{$v}};{{end}}", "0:a 1:b |a=1;b=2;"},
      {"{{range .Empty}}x{{else}}none{{end}}|{{range .Missing}}x{{else}}none{{end}}", "none|none"},
      {"{{range .L}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "1"},
      {"{{range .S}}{{$.N}}{{.}}{{end}}", "3a3b"},
      {"{{with .E}}x{{else}}empty{{end}}|{{with .E}}x{{else with .N}}{{.}}{{end}}", "empty|3"},
      {"{{and 1 0 (index .L 99)}}|{{or .E .Name}}|{{or 0 \"\"}}|{{not .B}}", "0|Ann||false"},
      {"{{eq .N 1 2 3}} {{eq .Name \"Ann\"}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt 1 2}} {{ge \"b\" \"a\"}} {{eq .Missing nil}}",
       "true true true true true false true true"},
      {"{{len .Name}}{{len .L}}{{len .M}} {{index .M \"b\"}}{{index .L 0}}{{index .User \"Tags\" 1}} {{slice .Name 1 3}}{{slice .L 1}}",
       "332 21y nn[2 3]"},
      {"{{println 1 2}}|{{urlquery \"a b&c\"}}|{{html \"<b>\"}}|{{js \"a'<\"}}", "1 2\n|a+b%26c|&lt;b&gt;|a\\&#39;\\u003C"},
      {"{{call .Twice 21}} {{(index .L 1)}} {{(.User).Name}} {{.User.Tags}} {{with .User}}{{$.Twice $.N}}{{end}}",
       "42 2 Bob [x y] 6"},
      {"{{define \"t2\"}}[{{.}}]{{end}}{{template \"t2\" .N}}{{template \"t2\"}}{{block \"b\" .Name}}({{.}}){{end}}",
       "[3][](Ann)"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.tmpl, data()), c.want) << c.tmpl;
}

// Forms of the widely used Go-style language that templates written for it
// rely on: each prints what that language prints, or fails as it fails.
TEST(Language, FormsOfTheGoTemplateLanguage) {
  // In a range, `:=` declares variables that end with the loop, while `=` writes to ones declared
  // before it. After `range $i = .L` the last element, 3, remains in $i, but an outer $x of 9 is
  // still 9 after `range $x := .L`.
  struct Case {
    // A leading 0 makes a whole number octal, so 0377 is 255 and 09 is refused, yet 08.5 is
    // decimal. An underscore must stand singly and be followed by a digit: 0X_1f is 31, while 1__0
    // and 1_ fail. A hexadecimal fraction needs a p exponent: 0x1.8p1 is 1.5 times 2, so 3.
    const char* tmpl;
    // Errors are spelled out in full, with the column of the offending part: $w in the third
    // assignment row starts at column 24. Integers and doubles don't mix in comparisons, so `eq 2
    // 2.0` fails. 0x8000000000000000 is one more than the largest signed 64-bit integer and
    // overflows.
    const char* want;
  } cases[] = {
      {"{{range 3}}{{.}}{{end}}|{{range $i := .N}}{{$i}}{{end}}|{{range -2}}x{{else}}none{{end}}", "012|012|none"},
      {"{{$i := 0}}{{range $i = .L}}{{end}}{{$i}}|{{$k := \"\"}}{{$v := 0}}{{range $k, $v = .M}}{{end}}{{$k}}{{$v}}",
       "3|b2"},
      {"{{$x := 9}}{{range $x := .L}}{{end}}{{$x}}", "9"},
      {"{{range $i, $v := 3}}{{end}}", "EXEC: template: t:1:9: executing \"t\" at <$i, $v := 3>: can't use 3 to iterate over more than one variable"},
      {"{{range $x = .L}}{{end}}", "PARSE: template: t:1:9: undefined variable \"$x\""},
      {"{{$i := 0}}{{range $i, $w = .L}}{{end}}", "PARSE: template: t:1:24: undefined variable \"$w\""},
      {"{{print 0377 0o17 0O17 0b101 0x1F 0X_1f 1_000 -0x10 0_7 00}}", "255 15 15 5 31 31 1000 -16 7 0"},
      {"{{print 0x1p-2 0x1.8p1 1_000.5 .5 1e3 08.5 -0x1P+2}}", "0.25 3 1000.5 0.5 1000 8.5 -4"},
      {"{{print 09}}", "PARSE: template: t:1:9: bad number syntax: \"09\""},
      {"{{print 1__0}}", "PARSE: template: t:1:9: bad number syntax: \"1__0\""},
      {"{{print 1_}}", "PARSE: template: t:1:9: bad number syntax: \"1_\""},
      {"{{print 0x1.8}}", "PARSE: template: t:1:9: bad number syntax: \"0x1.8\""},
      {"{{print 0b12}}", "PARSE: template: t:1:9: bad number syntax: \"0b12\""},
      {"{{print 0x8000000000000000}}", "PARSE: template: t:1:9: integer overflow: \"0x8000000000000000\""},
      {"{{printf \"%#q|%#q|%q\" \"a'b\" \"x`y\" \"a\"}}", "`a&#39;b`|&#34;x`y&#34;|&#34;a&#34;"},
      {"{{printf \"%#x|%#X|%x|%#08x|%#x|%#x|%-5d|%+d\" 255 255 -31 255 0 \"hi\" 7 7}}", "0xff|0XFF|-1f|0x0000ff|0x0|0x6869|7    |+7"},
      {"{{eq 2 2.0}}", "EXEC: template: t:1:3: executing \"t\" at <eq 2 2.0>: error calling eq: incompatible types for comparison"},
      {"{{lt .N 3.5}}", "EXEC: template: t:1:3: executing \"t\" at <lt .N 3.5>: error calling lt: incompatible types for comparison"},
      {"{{eq 2.0 2.0}} {{eq .N 3}} {{lt .F 3.0}}", "true true true"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.tmpl, data()), c.want) << c.tmpl;
}

// A record is read exactly as the map of the same fields: by name, in range
// (names in byte order), printed, as JS, by index and len.
TEST(Language, RecordsReadAsTheMapOfTheSameFields) {
  using platform::core::Map;
  using platform::core::Record;
  using platform::core::RecordShape;
  // The shape lists b before a, so a range in the shape's own order would print b first and differ
  // from the map.
  auto shape = std::make_shared<const RecordShape>(std::vector<std::string>{"b", "a", "c"});
  // Values pair with the shape's names by position: b is 1, a is a text that needs escaping, and c
  // is null.
  Value record(std::make_shared<const Record>(shape, std::vector<Value>{Value(1), Value("x<y"), Value()}));
  Value map(Map{{"b", Value(1)}, {"a", Value("x<y")}, {"c", Value()}});
  // One level deeper, so that the path `.r.a` crosses from a map into the record.
  Value nested(Map{{"r", record}}), nestedMap(Map{{"r", map}});
  for (const char* t : {"{{.a}} {{.b}} {{.c}} {{.missing}}", "{{range $k, $v := .}}{{$k}}={{$v}};{{end}}",
                        "{{len .}} {{index . \"a\"}} {{if .}}yes{{end}}", "{{.}}", "<script>var r = {{.}};</script>",
                        "{{with .a}}{{.}}{{end}}", "{{$r := .}}{{$r.b}}"}) {
    EXPECT_EQ(testing::render(t, record), testing::render(t, map)) << t;
  }
  // Two renderings would also be equal if both gave the same error, so one is pinned to fixed
  // text; the missing field adds nothing to it.
  EXPECT_EQ(testing::render("{{.r.a}}{{.r.missing}}", nested), "x&lt;y");
  EXPECT_EQ(testing::render("{{.r.a}}{{.r.missing}}", nested), testing::render("{{.r.a}}{{.r.missing}}", nestedMap));
  // Equality goes by content: the right side is a separate Record object built from equal values.
  EXPECT_TRUE(record == Value(std::make_shared<const Record>(shape, std::vector<Value>{Value(1), Value("x<y"), Value()})));
}

// Positions count lines and columns from one. An action left open is reported just past its last
// byte, 2:7 for `.X` on the second line, while a stray {{end}} is reported at its keyword, 1:4
// after `x{{`.
TEST(Language, ParseErrorsNameTemplateLineAndProblem) {
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"ab\n  {{.X", "template: t:2:7: unclosed action"},
      {"a\n{{if .X}}b", "template: t:2:"},
      {"x{{end}}", "template: t:1:4: unexpected {{end}}"},
      {"{{else}}", "unexpected {{else}}"},
      {"\n\n{{nofunc 1}}", "template: t:3:3: function \"nofunc\" not defined"},
      {"{{$x}}", "undefined variable \"$x\""},
      {"{{$x = 1}}", "undefined variable \"$x\""},
      {"{{/* x }}", "unclosed comment"},
      {"{{break}}", "{{break}} outside {{range}}"},
      {"{{\"abc}}", "unterminated quoted string"},
      {"{{if}}{{end}}", "missing value for if"},
      {"{{define \"a\"}}x{{end}}{{define \"a\"}}y{{end}}", "multiple definition of template \"a\""},
      {"{{range $i, $v, $w := .L}}{{end}}", "too many declarations in range"},
      {"{{3x}}", "bad number syntax"},
      {"{{.X %}}", "unrecognized character in action"},
      {"{{template .X}}", "unexpected"},
      {"{{(1}}", "unclosed left paren"},
  };
  // Nesting this deep must end in an error; a recursive parser without a limit would use up the
  // stack and take the whole test process down.
  std::string deep = "{{" + std::string(5000, '(') + "1" + std::string(5000, ')') + "}}";
  std::string nested;
  // These ifs have no {{end}}, so the message also shows that the limit applies before the end of
  // the text is reached.
  for (int i = 0; i < 5000; ++i) nested += "{{if 1}}";
  EXPECT_THAT(render(deep), HasSubstr("template nested too deeply"));
  EXPECT_THAT(render(nested), HasSubstr("template nested too deeply"));
  for (const auto& c : cases) {
    std::string out = render(c.tmpl, data());
    // Beside the fragment, each row must show this prefix: the text was refused in parsing, not
    // later, and the message names the template.
    EXPECT_THAT(out, ::testing::StartsWith("PARSE: template: t:")) << c.tmpl;
    EXPECT_THAT(out, HasSubstr(c.want)) << c.tmpl;
  }
}

TEST(Language, ExecutionErrorsNameTemplateLineAndProblem) {
  // Static, so the lambda can use it without a capture; the end of the test asks whether the
  // returned error still carries it.
  static const Error boom("boom");
  // Ignores its arguments, so `{{fail 1}}` and `{{fail}}` both reach the error.
  FuncMap funcs{{"fail", [](std::span<const Value>) -> platform::core::Result<Value> { return platform::core::fail(boom); }}};
  struct Case {
    // The last row has a template that calls itself without end, so it returns at all only because
    // execution limits the depth of calls.
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"ok\n{{index .L 5}}", "EXEC: template: t:2:3: executing \"t\" at <index .L 5>: error calling index: index out of range: 5"},
      {"{{fail 1}}", "executing \"t\" at <fail 1>: error calling fail: boom"},
      {"{{.N.Field}}", "can't evaluate field Field in type int64"},
      {"{{range .B}}{{end}}", "range can't iterate over true"},
      {"{{range .F}}{{end}}", "range can't iterate over 2.5"},
      {"{{lt .Name 1}}", "incompatible types for comparison"},
      {"{{not}}", "wrong number of args for not: want 1 got 0"},
      {"{{.Name 1}}", "Name is not a method but has arguments"},
      {"{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}", "exceeded maximum template depth"},
  };
  for (const auto& c : cases) EXPECT_THAT(render(c.tmpl, data(), funcs), HasSubstr(c.want)) << c.tmpl;

  // The helper's own error stays attached for callers that test for it.
  TemplateSet set("t");
  // Has to precede parse(), which already rejects a function name it doesn't know.
  set.setFuncs(funcs);
  ASSERT_TRUE(set.parse("t", "{{fail}}"));
  platform::core::StringWriter w;
  auto r = set.execute(w, Value());
  ASSERT_FALSE(r);
  // Matching text wouldn't prove this: the cause itself has to travel inside the error that adds
  // the position and `error calling fail`.
  EXPECT_TRUE(platform::core::is(r.error(), boom));
}

}  // namespace
}  // namespace platform::htmltemplate
