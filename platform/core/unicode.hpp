#pragma once

#include <string>
#include <string_view>

// Just enough Unicode for tidying names: UTF-8 decoding, white space and
// title case, without a locale or a library of its own.
namespace platform::core {

// The code point at the start of `s` and its length in bytes. A byte that
// does not start a valid sequence decodes as itself with length 1 and
// `valid` false, so callers can pass it through unchanged.
struct Rune {
  char32_t cp = 0;
  std::size_t len = 0;
  bool valid = false;
};
Rune decodeRune(std::string_view s);
void appendRune(std::string& out, char32_t cp);

// White space in the Unicode sense: the ASCII blanks and line breaks, NEL,
// no-break space and the other space separators.
bool isSpace(char32_t cp);

// `s` without leading and trailing white space; inner white space stays.
std::string_view trimSpace(std::string_view s);

// The title-case form of a letter (its upper case, except for the four
// digraphs that have a title case of their own); other code points unchanged.
char32_t toTitle(char32_t cp);

}  // namespace platform::core
