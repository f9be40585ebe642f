#include "platform/htmltemplate/escapers.hpp"

#include <array>
#include <cstdio>

#include "platform/core/ascii.hpp"
#include "platform/core/html_escape.hpp"
#include "platform/htmltemplate/context.hpp"
#include "platform/htmltemplate/funcs.hpp"

namespace platform::htmltemplate {

using platform::core::isAsciiAlnum;
using platform::core::isAsciiDigit;
using platform::core::isHtmlSpace;
using platform::core::startsWithFold;
using platform::core::Value;

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendPercent(unsigned char c, std::string& out) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

void appendU(unsigned c, std::string& out) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", c);
  out += buf;
}

// The scheme of a URL, if the text before the first ':' holds no '/'.
bool hasUnsafeScheme(std::string_view s) {
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = s.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return false;
  std::string lower = platform::core::asciiLower(scheme);
  return lower != "http" && lower != "https" && lower != "mailto";
}

void urlProcess(std::string_view in, std::string& out, bool norm) {
  for (unsigned char c : in) {
    switch (c) {
      // Reserved characters keep their meaning when normalising a whole URL.
      case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/': case ':':
      case ';': case '=': case '?': case '@': case '[': case ']':
        if (norm) {
          out += static_cast<char>(c);
          continue;
        }
        break;
      case '-': case '.': case '_': case '~': out += static_cast<char>(c); continue;
      case '%':
        if (norm) {
          out += '%';
          continue;
        }
        break;
      default:
        if (isAsciiAlnum(c)) {
          out += static_cast<char>(c);
          continue;
        }
    }
    appendPercent(c, out);
  }
}

// Reads one UTF-8 sequence for U+2028/U+2029 detection.
bool isLineSep(std::string_view in, std::size_t i) {
  return i + 2 < in.size() && static_cast<unsigned char>(in[i]) == 0xE2 &&
         static_cast<unsigned char>(in[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(in[i + 2]) == 0xA8 || static_cast<unsigned char>(in[i + 2]) == 0xA9);
}

// Escapes for JS strings: HTML specials become \u escapes so the result is
// also safe inside an HTML attribute and cannot close a <script> element.
void jsStr(std::string_view in, std::string& out, std::string_view extra) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = in[i];
    if (isLineSep(in, i)) {
      appendU(static_cast<unsigned char>(in[i + 2]) == 0xA8 ? 0x2028 : 0x2029, out);
      i += 2;
      continue;
    }
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\f': out += "\\f"; continue;
      case '\\': out += "\\\\"; continue;
      case '/': out += "\\/"; continue;
      case '"': case '\'': case '`': case '&': case '<': case '>': case '+': appendU(c, out); continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      appendU(c, out);
    } else if (extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool isJsIdentPart(char c) { return c == '_' || c == '$' || isAsciiAlnum(c); }

void json(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Func: out += "null"; return;
    case Value::Kind::Bool:
    case Value::Kind::Int: appendValue(out, v); return;
    case Value::Kind::Double: {
      std::string s = printValue(v);
      // JSON has no NaN or infinities.
      if (s == "NaN" || s == "+Inf" || s == "-Inf") s = "null";
      out += s;
      return;
    }
    case Value::Kind::Text:
      out += '"';
      jsStr(*v.asText(), out, "");
      out += '"';
      return;
    case Value::Kind::Bytes:
      out += '"';
      jsStr(v.asBytes()->data, out, "");
      out += '"';
      return;
    case Value::Kind::DateTime:
      out += '"';
      out += v.asDateTime()->toString();
      out += '"';
      return;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.asList()) {
        if (!first) out += ',';
        first = false;
        json(e, out);
      }
      out += ']';
      return;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : *v.asMap()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        jsStr(k, out, "");
        out += "\":";
        json(e, out);
      }
      out += '}';
      return;
    }
    case Value::Kind::Record: {
      const auto& rec = *v.asRecord();
      out += '{';
      bool first = true;
      for (std::size_t i : rec.shape().sorted()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        jsStr(rec.shape().names()[i], out, "");
        out += "\":";
        json(rec.values()[i], out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

namespace {

// The character reference for one byte of an unquoted attribute value, or
// nothing when it stays as it is: those of text, and since such a value also
// ends at blanks, '=' and backticks, those too.
constexpr std::string_view unquotedReference(unsigned char c) {
  if (auto r = core::htmlTextReference(c); !r.empty()) return r;
  switch (c) {
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\v': return "&#11;";
    case '\f': return "&#12;";
    case '\r': return "&#13;";
    case ' ': return "&#32;";
    case '=': return "&#61;";
    case '`': return "&#96;";
    default: return {};
  }
}

// Which bytes unquotedReference replaces, derived from it so the two cannot
// disagree; the scan then skips plain bytes with one load each.
constexpr std::array<bool, 256> kUnquotedSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = !unquotedReference(static_cast<unsigned char>(c)).empty();
  return t;
}();

void escapeUnquoted(std::string_view in, std::string& out) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (!kUnquotedSpecial[c]) continue;
    out.append(in.substr(written, i - written));
    out.append(unquotedReference(c));
    written = i + 1;
  }
  out.append(in.substr(written));
}

}  // namespace

void escapeHtml(std::string_view in, std::string& out) { core::escapeHtml(in, out); }

void escapeHtmlNospace(std::string_view in, std::string& out) {
  // An empty unquoted value would let the next attribute become the value.
  if (in.empty()) {
    out += kFilterFailsafe;
    return;
  }
  escapeUnquoted(in, out);
}

void filterHtmlName(std::string_view in, std::string& out) {
  if (in.empty()) {
    out += kFilterFailsafe;
    return;
  }
  std::string lower;
  for (unsigned char c : in) {
    if (!isAsciiAlnum(c)) {
      out += kFilterFailsafe;
      return;
    }
    lower += platform::core::asciiLower(static_cast<char>(c));
  }
  // Names that would open a script, style or URL context are refused: the
  // escaper chose this attribute's escaping without knowing its name.
  bool special = lower.starts_with("on") || lower == "style" || lower == "href" || lower == "src" ||
                 lower == "action" || lower == "formaction" || lower == "srcset" || lower == "content" ||
                 lower.find("url") != std::string::npos || lower.find("uri") != std::string::npos ||
                 lower.find("src") != std::string::npos;
  out += special ? std::string(kFilterFailsafe) : lower;
}

void filterUrl(std::string_view in, std::string& out) {
  if (hasUnsafeScheme(in)) {
    out += '#';
    out += kFilterFailsafe;
    return;
  }
  out.append(in);
}

void normalizeUrl(std::string_view in, std::string& out) { urlProcess(in, out, true); }

void filterSrcset(std::string_view in, std::string& out) {
  // Candidates are "URL [descriptor]" separated by commas; each URL is checked
  // and normalised, the blanks and descriptors around it kept as they are.
  std::string res;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = in.find(',', start);
    std::string_view part = in.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::size_t u = 0;
    while (u < part.size() && isHtmlSpace(part[u])) ++u;
    std::size_t e = u;
    while (e < part.size() && !isHtmlSpace(part[e])) ++e;
    std::string_view url = part.substr(u, e - u), rest = part.substr(e);
    bool descriptorOk = true;
    for (char c : rest) descriptorOk = descriptorOk && (isHtmlSpace(c) || isAsciiAlnum(c) || c == '.');
    if (!descriptorOk || hasUnsafeScheme(url)) {
      out += '#';
      out += kFilterFailsafe;
      return;
    }
    res.append(part.substr(0, u));
    normalizeUrl(url, res);
    res.append(rest);
    if (comma == std::string_view::npos) break;
    res += ',';
    start = comma + 1;
  }
  out += res;
}

namespace {

// Lenient readers of a refresh take a later "url=" as its URL too, so each
// one after a separator (from `from` on) must start a safe URL as the first.
bool laterUrlUnsafe(std::string_view in, std::size_t from) {
  for (std::size_t k = from; k < in.size(); ++k) {
    if (!isMetaSeparator(in[k])) continue;
    std::size_t i = k;
    while (i < in.size() && (isMetaSeparator(in[i]) || isHtmlSpace(in[i]))) ++i;
    if (!startsWithFold(in.substr(i), "url")) continue;
    std::size_t j = i + 3;
    while (j < in.size() && isHtmlSpace(in[j])) ++j;
    if (j == in.size() || in[j] != '=') continue;
    ++j;
    while (j < in.size() && isHtmlSpace(in[j])) ++j;
    if (j < in.size() && (in[j] == '\'' || in[j] == '"')) ++j;
    if (hasUnsafeScheme(in.substr(j))) return true;
  }
  return false;
}

// The content of a meta element is a refresh when it begins with a delay;
// its URL then follows the delay, separators and an optional "url=" and
// quote. `atStart`: the value opens the content, so it must bring the delay.
void filterMeta(std::string_view in, std::string& out, bool atStart) {
  std::size_t i = 0;
  while (i < in.size() && isHtmlSpace(in[i])) ++i;
  if (atStart && (i == in.size() || !(isAsciiDigit(in[i]) || in[i] == '.'))) {
    // A delay that is no number: plain text, unless a "url=" follows it,
    // which lenient readers still follow.
    while (i < in.size() && !isMetaSeparator(in[i])) ++i;
    while (i < in.size() && isMetaSeparator(in[i])) ++i;
    if (!startsWithFold(in.substr(i), "url")) {
      out.append(in);
      return;
    }
  }
  while (i < in.size() && (isAsciiDigit(in[i]) || in[i] == '.' || in[i] == ';' || in[i] == ',' || isHtmlSpace(in[i]))) ++i;
  if (startsWithFold(in.substr(i), "url")) {
    std::size_t j = i + 3;
    while (j < in.size() && isHtmlSpace(in[j])) ++j;
    if (j < in.size() && in[j] == '=') {
      i = j + 1;
      while (i < in.size() && isHtmlSpace(in[i])) ++i;
    }
  }
  if (i < in.size() && (in[i] == '\'' || in[i] == '"')) ++i;
  if (hasUnsafeScheme(in.substr(i)) || laterUrlUnsafe(in, i)) {
    out += kFilterFailsafe;
    return;
  }
  out.append(in);
}

}  // namespace

void filterMetaUrl(std::string_view in, std::string& out) {
  if (laterUrlUnsafe(in, 0)) {
    out += '#';
    out += kFilterFailsafe;
    return;
  }
  out.append(in);
}

void filterMetaContent(std::string_view in, std::string& out) { filterMeta(in, out, true); }
void filterMetaRefresh(std::string_view in, std::string& out) { filterMeta(in, out, false); }
void escapeUrl(std::string_view in, std::string& out) { urlProcess(in, out, false); }

void escapeJsString(std::string_view in, std::string& out) { jsStr(in, out, ""); }
void escapeJsTemplate(std::string_view in, std::string& out) { jsStr(in, out, "${}"); }

void escapeJsRegexp(std::string_view in, std::string& out) {
  if (in.empty()) {
    out += "(?:)";  // an empty value must not turn /{{.}}/ into a line comment
    return;
  }
  jsStr(in, out, "$()*-.?[]^{|}");
}

void escapeJsValue(const Value& v, std::string& out) {
  std::string body;
  json(v, body);
  // Blanks keep a number or keyword from running into the code around it.
  bool pad = !body.empty() && (isJsIdentPart(body.front()) || isJsIdentPart(body.back()));
  if (pad) out += ' ';
  out += body;
  if (pad) out += ' ';
}

void filterCssValue(std::string_view in, std::string& out) {
  std::string id;
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = in[i];
    switch (c) {
      case 0: case '"': case '\'': case '(': case ')': case '/': case ';': case '@': case '[': case '\\':
      case ']': case '`': case '{': case '}': case '<': case '>':
        out += kFilterFailsafe;
        return;
      case '-':
        if (i != 0 && in[i - 1] == '-') {
          out += kFilterFailsafe;
          return;
        }
        break;
      default:
        if (isAsciiAlnum(c) || c == '_' || c >= 0x80) id += platform::core::asciiLower(static_cast<char>(c));
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    out += kFilterFailsafe;
    return;
  }
  out.append(in);
}

void escapeCss(std::string_view in, std::string& out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = in[i];
    const char* rep = nullptr;
    switch (c) {
      case 0: rep = "\\0"; break;
      case '\t': rep = "\\9"; break;
      case '\n': rep = "\\a"; break;
      case '\f': rep = "\\c"; break;
      case '\r': rep = "\\d"; break;
      case '"': rep = "\\22"; break;
      case '&': rep = "\\26"; break;
      case '\'': rep = "\\27"; break;
      case '(': rep = "\\28"; break;
      case ')': rep = "\\29"; break;
      case '+': rep = "\\2b"; break;
      case '/': rep = "\\2f"; break;
      case ':': rep = "\\3a"; break;
      case ';': rep = "\\3b"; break;
      case '<': rep = "\\3c"; break;
      case '>': rep = "\\3e"; break;
      case '\\': out += "\\\\"; continue;
      case '{': rep = "\\7b"; break;
      case '}': rep = "\\7d"; break;
      default: out += static_cast<char>(c); continue;
    }
    out += rep;
    // A hex escape swallows a following hex digit or blank unless ended.
    if (i + 1 == in.size() || platform::core::isAsciiHexDigit(in[i + 1]) ||
        std::string_view(" \t\n\f\r").find(in[i + 1]) != std::string_view::npos) {
      out += ' ';
    }
  }
}

void escapeJsBuiltin(std::string_view in, std::string& out) {
  for (unsigned char c : in) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '<': out += "\\u003C"; break;
      case '>': out += "\\u003E"; break;
      case '&': out += "\\u0026"; break;
      case '=': out += "\\u003D"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

void escapeQuery(std::string_view in, std::string& out) {
  for (unsigned char c : in) {
    if (isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
}

}  // namespace platform::htmltemplate
