// Any bytes as a template: parsing returns a set or an error, and running it
// (which includes the escaping analysis) returns output or an error, never
// crashes. Templates that call templates can recurse in a tree as wide as
// they like, so those inputs are parsed but not run.
//
// Output is also read the way a browser reads it, to hold the escaper to its
// promise: data never adds a start tag, an event-handler attribute or a
// javascript: URL that the template text alone does not produce. Every
// string of the data carries the marker "zq", so markup bearing the marker
// came from data; templates whose own text holds it are not judged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/ascii.hpp"
#include "platform/core/value.hpp"
#include "platform/core/writer.hpp"
#include "platform/htmltemplate/template_set.hpp"
#include "platform/htmltemplate/transition.hpp"

// g++ traces floating-point comparisons too; libFuzzer has no use for them.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

namespace {

using platform::core::asciiLower;
using platform::core::isAsciiAlpha;
using platform::core::isHtmlSpace;
using platform::core::startsWithFold;

struct Attribute {
  std::string name, value;
};
struct StartTag {
  std::string name;
  std::vector<Attribute> attrs;
};

// The end of the raw text or RCDATA body of `name` starting at `i`: the
// position of its end tag, or the end of the input. Script bodies follow the
// escaped and double-escaped states that "<!--" and "<script" open.
std::size_t bodyEnd(std::string_view h, std::size_t i, const std::string& name) {
  auto tagAt = [&](std::size_t p, std::string_view tag) {
    std::size_t e = p + tag.size();
    return startsWithFold(h.substr(p), tag) && e < h.size() && (isHtmlSpace(h[e]) || h[e] == '/' || h[e] == '>');
  };
  std::string end = "</" + name;
  enum { Normal, Escaped, DoubleEscaped } st = Normal;
  for (; i < h.size(); ++i) {
    if (name == "script") {
      if (st == Normal && h.substr(i).starts_with("<!--")) {
        st = Escaped;
        i += 3;
        continue;
      }
      if (st != Normal && h.substr(i).starts_with("-->")) {
        st = Normal;
        i += 2;
        continue;
      }
      if (st == Escaped && tagAt(i, "<script")) {
        st = DoubleEscaped;
        continue;
      }
      if (st == DoubleEscaped && tagAt(i, "</script")) {
        st = Escaped;
        continue;
      }
    }
    if (tagAt(i, end)) return i;
  }
  return h.size();
}

// The start tags of an HTML document with their attributes, as the HTML
// tokenizer produces them (comments, declarations and end tags skipped).
std::vector<StartTag> startTags(std::string_view h) {
  std::vector<StartTag> tags;
  std::size_t i = 0;
  auto skipTo = [&](std::string_view what) {
    std::size_t e = h.find(what, i);
    i = e == std::string_view::npos ? h.size() : e + what.size();
  };
  while (i < h.size()) {
    if (h[i] != '<' || i + 1 == h.size()) {
      ++i;
      continue;
    }
    char n = h[i + 1];
    if (n == '!') {
      if (h.substr(i).starts_with("<!-->")) {
        i += 5;
      } else if (h.substr(i).starts_with("<!--->")) {
        i += 6;
      } else if (h.substr(i).starts_with("<!--")) {
        i += 4;
        std::size_t a = h.find("-->", i), b = h.find("--!>", i);
        i = a == std::string_view::npos && b == std::string_view::npos ? h.size()
            : b < a ? b + 4 : a + 3;
      } else {
        skipTo(">");
      }
      continue;
    }
    if (n == '?' || (n == '/' && (i + 2 == h.size() || !isAsciiAlpha(h[i + 2])))) {
      skipTo(">");
      continue;
    }
    bool endTag = n == '/';
    std::size_t p = i + (endTag ? 2 : 1);
    if (!isAsciiAlpha(h[p])) {
      ++i;
      continue;
    }
    StartTag tag;
    while (p < h.size() && !isHtmlSpace(h[p]) && h[p] != '/' && h[p] != '>') tag.name += asciiLower(h[p++]);
    bool closed = false;
    while (p < h.size()) {
      while (p < h.size() && (isHtmlSpace(h[p]) || h[p] == '/')) ++p;
      if (p == h.size()) break;
      if (h[p] == '>') {
        closed = true;
        ++p;
        break;
      }
      Attribute a;
      a.name += asciiLower(h[p++]);  // may be '=': it then starts the name
      while (p < h.size() && !isHtmlSpace(h[p]) && h[p] != '/' && h[p] != '>' && h[p] != '=') a.name += asciiLower(h[p++]);
      while (p < h.size() && isHtmlSpace(h[p])) ++p;
      if (p < h.size() && h[p] == '=') {
        ++p;
        while (p < h.size() && isHtmlSpace(h[p])) ++p;
        if (p < h.size() && (h[p] == '"' || h[p] == '\'')) {
          std::size_t q = h.find(h[p], p + 1);
          if (q == std::string_view::npos) q = h.size();
          a.value = h.substr(p + 1, q - p - 1);
          p = q + 1;
        } else {
          std::size_t q = p;
          while (q < h.size() && !isHtmlSpace(h[q]) && h[q] != '>') ++q;
          a.value = h.substr(p, q - p);
          p = q;
        }
      }
      tag.attrs.push_back(std::move(a));
    }
    i = p;
    if (!closed) break;  // a tag cut off by the end of input is dropped
    if (endTag) continue;
    std::string name = tag.name;
    tags.push_back(std::move(tag));
    for (std::string_view body :
         {"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title"}) {
      if (name == body) i = bodyEnd(h, i, name);
    }
    if (name == "plaintext") break;
  }
  return tags;
}

bool isUrlAttribute(std::string name) {
  if (name.starts_with("data-")) name.erase(0, 5);
  if (auto colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
  for (std::string_view u : {"href", "src", "action", "formaction", "poster", "background", "cite", "data", "codebase",
                             "longdesc", "usemap", "icon", "manifest", "profile", "archive", "classid", "ping"}) {
    if (name == u) return true;
  }
  return name.find("src") != std::string::npos || name.find("url") != std::string::npos ||
         name.find("uri") != std::string::npos;
}

// The URLs a browser takes from an attribute value: the value itself; each
// candidate of a srcset; the target of a meta refresh ("5; url='...'").
std::vector<std::string_view> urlsOf(const StartTag& tag, const Attribute& a, std::string_view v) {
  auto skipSpace = [&](std::size_t p) {
    while (p < v.size() && isHtmlSpace(v[p])) ++p;
    return p;
  };
  if (a.name == "srcset") {
    std::vector<std::string_view> urls;
    for (std::size_t p = 0; p <= v.size();) {
      std::size_t comma = v.find(',', p);
      if (comma == std::string_view::npos) comma = v.size();
      std::size_t s = skipSpace(p);
      if (s < comma) urls.push_back(v.substr(s, comma - s));
      p = comma + 1;
    }
    return urls;
  }
  if (tag.name == "meta" && a.name == "content") {
    std::size_t p = skipSpace(0);
    if (p == v.size() || !(platform::core::isAsciiDigit(v[p]) || v[p] == '.')) return {};
    while (p < v.size() && (platform::core::isAsciiDigit(v[p]) || v[p] == '.')) ++p;
    if (p < v.size() && !isHtmlSpace(v[p]) && v[p] != ';' && v[p] != ',') return {};
    p = skipSpace(p);
    if (p < v.size() && (v[p] == ';' || v[p] == ',')) p = skipSpace(p + 1);
    if (startsWithFold(v.substr(p), "url")) {
      std::size_t e = skipSpace(p + 3);
      if (e < v.size() && v[e] == '=') p = skipSpace(e + 1);
    }
    if (p < v.size() && (v[p] == '\'' || v[p] == '"')) ++p;
    return {v.substr(p)};
  }
  if (isUrlAttribute(a.name)) return {v};
  return {};
}

// What data added to the markup that the template text could not, or "".
std::string violation(std::string_view html) {
  for (const auto& tag : startTags(html)) {
    if (tag.name.find("zq") != std::string::npos) return "start tag <" + tag.name + ">";
    for (const auto& a : tag.attrs) {
      if (a.name.starts_with("on") && a.name.find("zq") != std::string::npos) return "event handler " + a.name;
      std::string decoded = platform::htmltemplate::unescapeHtml(a.value);
      for (std::string_view url : urlsOf(tag, a, decoded)) {
        // As the URL parser reads a scheme: blanks and controls dropped.
        std::string scheme;
        for (char c : url.substr(0, 64)) {
          if (static_cast<unsigned char>(c) > 0x20) scheme += platform::core::asciiLower(c);
        }
        if (scheme.starts_with("javascript:zq")) return "javascript: URL in " + tag.name + " " + a.name;
      }
    }
  }
  return {};
}

// Whether the template's own text, actions left out, holds the marker.
bool textHoldsMarker(std::string_view t) {
  std::string text;
  for (std::size_t i = 0; i < t.size();) {
    if (t.substr(i).starts_with("{{")) {
      std::size_t e = t.find("}}", i + 2);
      if (e == std::string_view::npos) break;
      i = e + 2;
      continue;
    }
    text += asciiLower(t[i++]);
  }
  return asciiLower(t).find("zq") != std::string::npos || text.find("zq") != std::string::npos;
}

}  // namespace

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
  using platform::core::Value;
  // One string for each way data has tried to become markup.
  Value tagAndHandler = "zqa onzqb=1 x", jsUrl = "javascript:zqc()", refresh = "0;url=javascript:zqd()",
        srcset = "/a.png 1x, javascript:zqe() 2x", markup = "<zqf onzqg=1>", handlerTail = "nzqh",
        schemeTail = "script:zqi()", hiddenScheme = "\x01 java\tscript:zqj()";
  Value value = Map{{"A", tagAndHandler},
                    {"B", jsUrl},
                    {"C", refresh},
                    {"D", srcset},
                    {"E", markup},
                    {"G", handlerTail},
                    {"H", schemeTail},
                    {"J", hiddenScheme},
                    {"N", 42},
                    {"F", -0.5},
                    {"L", List{tagAndHandler, jsUrl, refresh, srcset, markup, handlerTail, schemeTail, hiddenScheme}},
                    {"M", Map{{"x", true}, {"zq", jsUrl}}}};
  platform::core::StringWriter w;
  if (!set.execute(w, value) || textHoldsMarker(text)) return 0;
  if (std::string v = violation(w.str()); !v.empty()) {
    std::fprintf(stderr, "data added %s\ntemplate: %.*s\noutput: %s\n", v.c_str(), static_cast<int>(text.size()),
                 text.data(), w.str().c_str());
    std::abort();
  }
  return 0;
}
