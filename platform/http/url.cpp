/*
 * Converts URL paths and queries between raw, escaped and canonical forms. Escaping works byte by
 * byte, so multi-byte characters become one escape per byte. The canonical form is built by
 * rooting a path, cleaning it and restoring its trailing slash; a separate check walks the
 * segments to recognise that form without allocating.
 */
#include "platform/http/url.hpp"

#include <vector>

#include "platform/core/ascii.hpp"
#include "platform/core/path.hpp"

namespace platform::http {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes an unsigned byte so that both nibbles index kHex within 0 to 15: 0x2F gives "%2F".
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// '/' stays as the separator, while '?', '#' and '%' are escaped so they cannot be read as URL
// syntax.
bool keepInPath(unsigned char c) {
  if (core::isAsciiAlnum(static_cast<char>(c))) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> pathUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be present: "%4" has size 2, and 0 + 2 >= 2 rejects it.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = core::hexDigitValue(s[i + 1]), lo = core::hexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string escapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (keepInPath(c))
      out += static_cast<char>(c);
    else
      appendEscaped(out, c);
  }
  return out;
}

std::string sanitizeQuery(std::string_view rawQuery) {
  std::string out;
  out.reserve(rawQuery.size());
  for (size_t i = 0; i < rawQuery.size(); ++i) {
    auto c = static_cast<unsigned char>(rawQuery[i]);
    // A '%' without two hex digits is itself escaped: "100%" becomes "100%25", while "%20" stays.
    bool validEscape = c == '%' && i + 2 < rawQuery.size() && core::hexDigitValue(rawQuery[i + 1]) >= 0 &&
                       core::hexDigitValue(rawQuery[i + 2]) >= 0;
    if (c <= 0x20 || c >= 0x7f || c == '#' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`' ||
        (c == '%' && !validEscape))
      appendEscaped(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string relativeRef(std::string_view escapedPath) {
  auto colon = escapedPath.find(':');
  // Only a colon in the first segment matters, so "a/b:c" is left alone.
  if (colon != std::string_view::npos && escapedPath.substr(0, colon).find('/') == std::string_view::npos)
    return "./" + std::string(escapedPath);
  return std::string(escapedPath);
}

std::string rootedPath(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 1);
  if (!p.starts_with('/')) out += '/';
  out += p;
  return out;
}

std::string canonicalPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = rootedPath(p);
  std::string clean = core::cleanPath(rooted);
  // The root already ends in a slash and must not gain a second.
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

bool isCanonicalPath(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  size_t start = 1;
  // Using <= gives "/a/" one last, empty segment at start 3.
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    size_t end = slash == std::string_view::npos ? p.size() : slash;
    std::string_view seg = p.substr(start, end - start);
    // An empty last element is the trailing slash, kept; any other is a
    // doubled slash.
    if (seg.empty() ? slash != std::string_view::npos : (seg == "." || seg == "..")) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace platform::http
