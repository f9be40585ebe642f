/*
 * Converts between UTF-8 bytes and code points, and builds trimming and title-casing on that.
 * trimSpace steps through text by the length decodeRune reports, which is at least 1 for non-empty
 * input, so its loops always advance.
 */
#include "platform/core/unicode.hpp"

#include <locale.h>
#include <wctype.h>

#include "platform/core/ascii.hpp"

namespace platform::core {

Rune decodeRune(std::string_view s) {
  if (s.empty()) return {};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 0;
  if (len == 0 || len > s.size()) return {b0, 1, false};
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {b0, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values beyond the last plane are not text.
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {b0, 1, false};
  return {cp, len, true};
}

// Picks the shortest form by range and does not check cp, so a surrogate would be encoded as it
// stands.
void appendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  // Reports the character's length through len, which both loops below use as their step. An
  // invalid byte counts as text and is therefore kept.
  auto spaceAt = [&](std::size_t i, std::size_t& len) {
    Rune r = decodeRune(s.substr(i));
    len = r.len;
    return r.valid && isSpace(r.cp);
  };
  std::size_t begin = 0, len = 0;
  while (begin < s.size() && spaceAt(begin, len)) begin += len;
  // end trails the last non-space character seen, since the scan runs forward only. For " a b "
  // begin is 1 and end moves to 2, then 4, giving "a b"; all-blank input leaves end at begin and
  // gives an empty view.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size(); i += len) {
    if (!spaceAt(i, len)) end = i + len;
  }
  return s.substr(begin, end - begin);
}

char32_t toTitle(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(asciiUpper(static_cast<char>(cp)));
  // The digraphs DŽ, LJ, NJ and DZ have a title case between upper and lower.
  if (cp >= 0x1C4 && cp <= 0x1CC) return 0x1C5 + 3 * ((cp - 0x1C4) / 3);
  if (cp >= 0x1F1 && cp <= 0x1F3) return 0x1F2;
  // glibc's built-in C.UTF-8 carries the full simple case mapping.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without that locale, non-ASCII letters other than the digraphs above come back unchanged.
  if (utf8 == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
}

}  // namespace platform::core
