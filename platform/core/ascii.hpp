#pragma once

#include <string>
#include <string_view>

// Byte-wise ASCII classification and case folding. Markup, URLs and protocol
// keywords are ASCII by definition; the C library's versions depend on the
// locale and take an int that must not be a negative char.
namespace platform::core {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiAlnum(char c) { return isAsciiDigit(c) || isAsciiAlpha(c); }
constexpr bool isAsciiHexDigit(char c) { return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// White space as HTML and CSS define it (no vertical tab).
constexpr bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }
// The value of a hexadecimal digit, or -1.
constexpr int hexDigitValue(char c) {
  return isAsciiDigit(c) ? c - '0' : isAsciiHexDigit(c) ? (c | 0x20) - 'a' + 10 : -1;
}

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

inline std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

// Whether a and b are equal ignoring ASCII case.
constexpr bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// Reads the n decimal digits of s at `from` into `out`; false when s is
// shorter or any of them is not a digit.
constexpr bool readDigits(std::string_view s, std::size_t from, std::size_t n, int& out) {
  if (from > s.size() || n > s.size() - from) return false;
  out = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (!isAsciiDigit(s[i])) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Whether `s` equals `lowerWord` (given in lower case) ignoring ASCII case.
constexpr bool equalsFold(std::string_view s, std::string_view lowerWord) {
  if (s.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (asciiLower(s[i]) != lowerWord[i]) return false;
  }
  return true;
}

// Whether `s` starts with `lowerWord` ignoring ASCII case.
constexpr bool startsWithFold(std::string_view s, std::string_view lowerWord) {
  return s.size() >= lowerWord.size() && equalsFold(s.substr(0, lowerWord.size()), lowerWord);
}

}  // namespace platform::core
