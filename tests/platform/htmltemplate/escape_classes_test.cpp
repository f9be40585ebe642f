// One table per class of template shape where data once became markup or
// script. Each table holds, among its cases, a payload that runs script if
// the class regresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/htmltemplate/test_util.hpp"

namespace platform::htmltemplate {
namespace {

using platform::core::Value;
using testing::render;

// One template run with one piece of text as its data. In rows without an action the data has no
// effect.
struct Case {
  const char* tmpl;
  const char* data;
  const char* want;  // the output, or a part of the refusal ("EXEC: ...")
};

// Renders each row and compares the result. Ordinary rows must match in full, so a change in
// unrelated escaping also fails. The template text is attached to each failure, since all rows
// share the same assertion lines.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    std::string out = render(c->tmpl, Value(c->data));
    if (std::string_view want = c->want; want.starts_with("EXEC: ")) {
      EXPECT_THAT(out, ::testing::StartsWith("EXEC: template: t:1:")) << c->tmpl;
      // Drops the six characters of "EXEC: ", which only mark the row as a refusal.
      EXPECT_THAT(out, ::testing::HasSubstr(want.substr(6))) << c->tmpl;
    } else {
      EXPECT_EQ(out, c->want) << c->tmpl;
    }
  }
}

// Each table is a local array whose size comes from its rows, so adding a row needs no count to be
// updated. It has to be the array itself: std::begin and std::end do not accept a pointer.
#define CHECK_TABLE(cases) check(std::begin(cases), std::end(cases))

TEST(EscapeClasses, SlashSeparatesAttributes) {
  // A slash after a tag name or an attribute ends it just as a space does, so what follows must be
  // recognised as a new attribute. The kind of attribute then decides the treatment: in onload the
  // value becomes a quoted JavaScript string whose quotes are written as &#34;, in src it is
  // filtered as a URL, and in name position an unsuitable value is replaced by ZgotmplZ. In
  // "<br/>" the slash starts no attribute, and the paragraph after it is plain text.
  const Case cases[] = {
      {"<svg/onload='f({{.}})'>", "1);alert(document.domain", "<svg/onload='f(&#34;1);alert(document.domain&#34;)'>"},
      {"<img/src=\"{{.}}\">", "javascript:alert(1)", "<img/src=\"#ZgotmplZ\">"},
      {"<a {{.}}/onclick=\"f({{.}})\">", "x);alert(1", "<a ZgotmplZ/onclick=\"f(&#34;x);alert(1&#34;)\">"},
      {"<a title/onclick=\"f({{.}})\">", "1);alert(1", "<a title/onclick=\"f(&#34;1);alert(1&#34;)\">"},
      {"<a href=\"/x\"/onmouseover={{.}}>", "alert(1)", "<a href=\"/x\"/onmouseover=&#34;alert(1)&#34;>"},
      {"<br/><p>{{.}}</p>", "<b>", "<br/><p>&lt;b&gt;</p>"},
  };
  CHECK_TABLE(cases);
}

// The browser joins what an action and the text around it write into one
// attribute name or one URL scheme; the escaper judged only the value.
TEST(EscapeClasses, ValuesDoNotCompleteNamesOrSchemes) {
  // Where the fixed text comes first, the value can be judged together with it: "java" plus
  // "script:alert(1)" is filtered. Where the action comes first, a value like "java" looks
  // harmless alone and the text after it would complete the scheme, so the template is refused. A
  // template comment leaves no output, so "hr" and "ef" would join into one name. The if/else row
  // is accepted because both branches are fixed text and the scheme is complete before the action.
  const Case cases[] = {
      {"<a o{{.}}=\"alert(1)\">", "nclick", "EXEC: action would lengthen the attribute name before it"},
      {"<a {{.}}f=\"{{.}}\">", "hre", "EXEC: attribute name continues after an action or condition"},
      {"<a hr{{/* c */}}ef=\"{{.}}\">", "javascript:alert(1)", "EXEC: attribute name continues after an action or condition"},
      {"<input {{.}} checked>", "disabled", "<input disabled checked>"},
      {"<a href=\"java{{.}}\">", "script:alert(1)", "<a href=\"java#ZgotmplZ\">"},
      {"<img src=\"\x01 \t{{.}}\">", "javascript:alert(1)", "<img src=\"\x01 \t#ZgotmplZ\">"},
      {"<a href=\"{{.}}script:alert(1)\">", "java", "EXEC: URL scheme would be made of an action's output and the text after it"},
      {"<a href=\"{{.}}{{.}}\">", "javascript:", "<a href=\"#ZgotmplZ#ZgotmplZ\">"},
      {"<a href=\"{{.}}/x\">", "javascript:alert(1)//", "<a href=\"#ZgotmplZ/x\">"},
      {"<a href=\"{{if .}}https{{else}}http{{end}}://ex.com/{{.}}\">", "a b", "<a href=\"https://ex.com/a%20b\">"},
  };
  CHECK_TABLE(cases);
}

TEST(EscapeClasses, LessThanBeforeAnActionIsText) {
  // A "<" opens a tag only if a suitable character follows. Directly before an action that is
  // unknown, so the sign is written as "&lt;" and the value cannot turn it into a tag, comment or
  // end tag. Once a letter has followed, as in "<scr", the name is already open and the template
  // is refused. A condition after the tag name is accepted if its branch starts with a space and
  // the tag then closes, but " x" followed by "y" is refused: with the branch skipped, the name
  // would run on as "ay".
  const Case cases[] = {
      {"<{{.}}>", "img src=x onerror=alert(1)", "&lt;img src=x onerror=alert(1)>"},
      {"<{{.}}", "!-- hidden", "&lt;!-- hidden"},
      {"<{{.}}>", "!DOCTYPE html", "&lt;!DOCTYPE html>"},
      {"x</{{.}}>", "script", "x&lt;/script>"},
      {"<!{{.}}", "--", "&lt;!--"},
      {"<textarea><{{.}}></textarea>", "/textarea", "<textarea>&lt;/textarea></textarea>"},
      {"<title>a < b <{{.}}</title>", "/title", "<title>a &lt; b &lt;/title</title>"},
      {"<p>1 < 2 <3 {{.}}</p>", "x", "<p>1 &lt; 2 &lt;3 x</p>"},
      {"<!DOCTYPE html><?x <a title=\"?><p>{{.}}</p></ x <a title=\">{{.}}", "<b>",
       "<!DOCTYPE html><?x <a title=\"?><p>&lt;b&gt;</p></ x <a title=\">&lt;b&gt;"},
      {"<!x <a title=\"{{.}}\">", "x", "EXEC: markup declaration or bogus comment without its '>'"},
      {"<scr{{.}}>", "ipt", "EXEC: action would lengthen the tag name"},
      {"<a`href=\"{{.}}\">", "x onerror=alert(1)", "EXEC: action would lengthen the tag name"},
      {"a <=<i{{.}}>", "mg src=x onerror=alert(1)", "EXEC: action would lengthen the tag name"},
      {"<a{{if .}} class=\"x\"{{end}}>", "v", "<a class=\"x\">"},
      {"<a{{if .}} x{{end}}y>", "v", "EXEC: tag name continues after an action or condition"},
      {"<script>a = b </scr{{.}}/.test(c)</script>", "ipt", "EXEC: could become an end tag"},
      {"<style>p { color: red } </sty{{.}}</style>", "le", "EXEC: could become an end tag"},
  };
  CHECK_TABLE(cases);
}

TEST(EscapeClasses, MetaRefreshUrlIsFiltered) {
  // In a refresh tag the content is a delay followed by a target, so position decides the filter.
  // After "url=" a bad value becomes "#ZgotmplZ"; elsewhere a value that brings its own target
  // becomes "ZgotmplZ". If the fixed text stops at "ur", the value could finish the keyword, so
  // the template is refused.
  const Case cases[] = {
      {"<meta http-equiv=\"refresh\" content=\"0;url={{.}}\">", "javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"0;url=#ZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"0; URL = {{.}}\">", "javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"0; URL = #ZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"0;url='{{.}}'\">", "JavaScript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"0;url='#ZgotmplZ'\">"},
      {"<meta http-equiv=refresh content='5, {{.}}'>", "javascript:alert(1)",
       "<meta http-equiv=refresh content='5, ZgotmplZ'>"},
      {"<meta http-equiv=\"refresh\" content=\"{{.}}\">", "0;url=javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"ZgotmplZ\">"},
      {"<meta content=\"{{.}};url=x\" http-equiv=\"refresh\">", "0", "<meta content=\"0;url=x\" http-equiv=\"refresh\">"},
      {"<meta http-equiv=\"refresh\" content=\"0;url={{.}}\">", "https://ex.com/a b?q=1",
       "<meta http-equiv=\"refresh\" content=\"0;url=https://ex.com/a%20b?q=1\">"},
      {"<meta name=\"description\" content=\"{{.}}\"><p>{{.}}</p>", "Quotes: fast & fair",
       "<meta name=\"description\" content=\"Quotes: fast &amp; fair\"><p>Quotes: fast &amp; fair</p>"},
      {"<meta http-equiv=\"refresh\" content=\"0;ur{{.}}\">", "l=javascript:alert(1)", "EXEC: meta refresh URL starts after an action"},
      {"<meta {{.}}=\"0;url=javascript:alert(1)\">", "content", "<meta ZgotmplZ=\"0;url=javascript:alert(1)\">"},
      // A delay that is no number: lenient readers still follow a "url=".
      {"<meta http-equiv=\"refresh\" content=\"x;url={{.}}\">", "javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"x;url=#ZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"soon, URL = '{{.}}'\">", "javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"soon, URL = '#ZgotmplZ'\">"},
      {"<meta http-equiv=\"refresh\" content=\"{{.}}\">", "x; url=javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"ZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"x{{.}}\">", ";url=javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"xZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"x; {{.}}\">", "url=javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"x; ZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"x; ur{{.}}\">", "l=javascript:alert(1)",
       "EXEC: meta refresh URL starts after an action"},
      // Every "url=" is a URL to lenient readers, not only the first.
      {"<meta http-equiv=\"refresh\" content=\"asd; url={{.}}; asd; url={{.}}\">", "vbscript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"asd; url=#ZgotmplZ; asd; url=#ZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"0; url=/a; URL = {{.}}\">", "vbscript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"0; url=/a; URL = #ZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"{{.}}\">", "asd; url=/a; asd; url=vbscript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"ZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"0;url={{.}}\">", "/a;url=vbscript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"0;url=#ZgotmplZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"0;url=/a?b={{.}}\">", "c;d",
       "<meta http-equiv=\"refresh\" content=\"0;url=/a?b=c%3bd\">"},
      // Without a "url=" such content stays text.
      {"<meta name=\"description\" content=\"Quotes, {{.}} and more\">", "fast & fair",
       "<meta name=\"description\" content=\"Quotes, fast &amp; fair and more\">"},
  };
  // Two rows show how a second target is kept out. As the whole URL, "/a;url=vbscript:alert(1)" is
  // rejected entirely, while inside a query the semicolon of "c;d" is written as %3b and cannot
  // end the URL. The description rows confirm that other meta tags only get ordinary text
  // escaping.
  CHECK_TABLE(cases);
}

TEST(EscapeClasses, SrcsetFiltersEveryCandidate) {
  // A srcset is a comma-separated list of URLs, each with an optional size, so checking only the
  // start would miss later entries. One bad entry rejects the whole value and not just itself.
  // After fixed text such as "/i/", a value may not open another entry with a comma. In the
  // unquoted row the space is written as &#32;, since a bare one would end the attribute.
  const Case cases[] = {
      {"<img srcset=\"{{.}}\">", "/a.png 1x, javascript:alert(1) 2x", "<img srcset=\"#ZgotmplZ\">"},
      {"<img srcset=\"{{.}}\">", "/a.png 1x, /b.png 2x", "<img srcset=\"/a.png 1x, /b.png 2x\">"},
      {"<img srcset=\"{{.}}\">", "/s.png 480w,/big.png?a=<b> 1080w", "<img srcset=\"/s.png 480w,/big.png?a=%3cb%3e 1080w\">"},
      {"<img srcset=\"/a.png 1x, {{.}} 2x\">", "javascript:alert(1)", "<img srcset=\"/a.png 1x, #ZgotmplZ 2x\">"},
      {"<img srcset=\"/i/{{.}} 1x\">", "a.png 2x, javascript:alert(1)", "<img srcset=\"/i/#ZgotmplZ 1x\">"},
      {"<img srcset={{.}}>", "/a.png 1x", "<img srcset=/a.png&#32;1x>"},
      {"<img srcset=\"{{.}}\">", "/a.png 1x\" onerror=\"alert(1)", "<img srcset=\"#ZgotmplZ\">"},
  };
  CHECK_TABLE(cases);
}

TEST(EscapeClasses, JsLexicalState) {
  // Whether a slash divides or opens a regular expression depends on the token before it. "in" is
  // a keyword on its own but a property name after a dot, so "traffic.in /" is a division, while
  // "typeof /" opens a pattern in which "a(" becomes "a\\(". Misjudging this would leave the
  // escaper in the wrong state for every later value.
  const Case cases[] = {
      {"<script>var k = traffic.in / 1024; const u = {{.}};</script>", "1;pwned=1;0",
       "<script>var k = traffic.in / 1024; const u = \"1;pwned=1;0\";</script>"},
      {"<script>a.yield / 2; b.typeof / 3; c?.delete / 4; x = {{.}};</script>", "1;alert(1);0",
       "<script>a.yield / 2; b.typeof / 3; c?.delete / 4; x = \"1;alert(1);0\";</script>"},
      {"<script>x = typeof /{{.}}/;</script>", "a(", "<script>x = typeof /a\\(/;</script>"},
      {"<script>var t = `${ {{.}} }`;</script>", "alert(1)", "<script>var t = `${ \"alert(1)\" }`;</script>"},
      {"<script>var t = `a ${ {x: 1}.x } {{.}}`;</script>", "${alert(1)}",
       "<script>var t = `a ${ {x: 1}.x } \\$\\{alert(1)\\}`;</script>"},
      {"<script>var t = `${ `${ f({a: {}}) }` } ${ {{.}} }`;</script>", "alert(1)",
       "<script>var t = `${ `${ f({a: {}}) }` } ${ \"alert(1)\" }`;</script>"},
      {"<script>var t = `${ a / 2 }/{{.}}`;</script>", "a`+alert(1)+`",
       "<script>var t = `${ a / 2 }/a\\u0060\\u002balert(1)\\u002b\\u0060`;</script>"},
      {"<script>if (a) { b() } /{{.}}/.test(c)</script>", ".*", "<script>if (a) { b() } /\\.\\*/.test(c)</script>"},
      {"<script>{ /{{.}}/.test(c) }</script>", "x/", "<script>{ /x\\//.test(c) }</script>"},
      {"<button onclick=\"x = `${ {{.}} }`\">", "alert(1)", "<button onclick=\"x = `${ &#34;alert(1)&#34; }`\">"},
      {"<script>`${{/* c */}}{ {{.}} }`</script>", "alert(1)", "EXEC: '{' at the start of template text in a JS template literal"},
  };
  // Template literals add nesting: a closing brace may end an object, a block or the substitution,
  // so braces have to be counted per level. Inside a substitution a value becomes a quoted string;
  // in the literal's text "${" is escaped instead. The last row is refused because the template
  // comment vanishes and "$" would then meet "{".
  CHECK_TABLE(cases);
}

// "<!--", "-->" and "#!" open line comments in script; a quote inside one
// must not leave the escaper in a string that the browser never opened.
TEST(EscapeClasses, HtmlLikeCommentsInScript) {
  // The comment is removed from the output along with any action inside it, but the newline stays,
  // so the next statement still starts on its own line. "-->" counts only when nothing but blanks
  // precede it on the line, which keeps "a-- / 2" a division. Within a string "<!--" is no
  // comment: it stays, with its "<" written as \\x3C.
  const Case cases[] = {
      {"<script><!-- don't {{.}}\nx = {{.}};</script>", "alert(1)", "<script>\nx = \"alert(1)\";</script>"},
      {"<script>a = 1; <!-- it's\nx = {{.}};</script>", "alert(1)", "<script>a = 1; \nx = \"alert(1)\";</script>"},
      {"<script>f();\n--> it's over\nx = {{.}};</script>", "alert(1)", "<script>f();\n\nx = \"alert(1)\";</script>"},
      {"<script>  --> \"\nx = {{.}};</script>", "alert(1)", "<script>  \nx = \"alert(1)\";</script>"},
      {"<script>#!/usr/bin/env node 'x\nx = {{.}};</script>", "alert(1)", "<script>\nx = \"alert(1)\";</script>"},
      // Not comments: a comparison with a negation, a decrement before a division.
      {"<script>if (a <!b) x = {{.}};</script>", "alert(1)", "<script>if (a <!b) x = \"alert(1)\";</script>"},
      {"<script>x = a-- / 2; y = {{.}};</script>", "alert(1)", "<script>x = a-- / 2; y = \"alert(1)\";</script>"},
      {"<script>x = '<!-- {{.}}';</script>", "'+alert(1)+'", "<script>x = '\\x3C!-- \\u0027\\u002balert(1)\\u002b\\u0027';</script>"},
  };
  CHECK_TABLE(cases);
}

TEST(EscapeClasses, MarkupInsideScriptLiteralsIsHexEscaped) {
  // The HTML parser looks for "<!--", "<script" and "</script" in a script without knowing about
  // its strings, so inside literals their "<" becomes \\x3C, which JavaScript reads as the same
  // character. Case does not matter, and "<b>" is left alone. A beginning that a value could
  // complete, such as "</scr", is escaped as well.
  const Case cases[] = {
      {"<script>var s = \"<!--<script>{{.}}\";</script>", "x",
       "<script>var s = \"\\x3C!--\\x3Cscript>x\";</script>"},
      {"<script>var s = '</SCRIPT-less <b>';</script>", "", "<script>var s = '\\x3C/SCRIPT-less <b>';</script>"},
      {"<script>var s = '</scr{{.}}';</script>", "ipt x", "<script>var s = '\\x3C/script x';</script>"},
      {"<script>var s = \"<!{{.}}\";</script>", "--", "<script>var s = \"\\x3C!--\";</script>"},
      {"<script>var r = /<!--|<script/i; t = `<{{.}}`;</script>", "script",
       "<script>var r = /\\x3C!--|\\x3Cscript/i; t = `\\x3Cscript`;</script>"},
      {"<script>if (a <{{.}}) f()</script>", "!--", "<script>if (a <\"!--\") f()</script>"},
      {"<p>a < b</p>", "", "<p>a &lt; b</p>"},
  };
  // Outside a literal \\x3C would not be valid script, so "a <" stays as written. The quote that
  // opens the inserted string keeps "<" and "!--" apart.
  CHECK_TABLE(cases);
}

}  // namespace
}  // namespace platform::htmltemplate
