#include <map>
#include <string>
#include <string_view>

#include "platform/core/ascii.hpp"
#include "platform/htmltemplate/transition.hpp"

namespace platform::htmltemplate {

using platform::core::isAsciiAlnum;

// Decodes the character references a template author may write inside an
// attribute value, so that the value's own grammar (URL, JS, CSS) is followed
// as the browser will follow it. Only references to ASCII matter to those
// grammars; others stay as written.
std::string unescapeHtml(std::string_view s) {
  static const std::map<std::string_view, char> named = {
      {"amp", '&'}, {"AMP", '&'}, {"lt", '<'}, {"LT", '<'}, {"gt", '>'}, {"GT", '>'}, {"quot", '"'},
      {"QUOT", '"'}, {"apos", '\''}, {"grave", '`'}, {"DiacriticalGrave", '`'}, {"lpar", '('}, {"rpar", ')'},
      {"lbrace", '{'}, {"lcub", '{'}, {"rbrace", '}'}, {"rcub", '}'}, {"lsqb", '['}, {"lbrack", '['},
      {"rsqb", ']'}, {"rbrack", ']'}, {"sol", '/'}, {"bsol", '\\'}, {"num", '#'}, {"dollar", '$'},
      {"percnt", '%'}, {"excl", '!'}, {"quest", '?'}, {"comma", ','}, {"period", '.'}, {"colon", ':'},
      {"semi", ';'}, {"equals", '='}, {"plus", '+'}, {"ast", '*'}, {"midast", '*'}, {"lowbar", '_'},
      {"UnderBar", '_'}, {"vert", '|'}, {"verbar", '|'}, {"VerticalLine", '|'}, {"Hat", '^'},
      {"commat", '@'}, {"Tab", '\t'}, {"NewLine", '\n'}};
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      // Numeric: the semicolon is optional.
      bool hex = j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X');
      std::size_t k = j + (hex ? 2 : 1), d = k;
      long code = 0;
      while (d < s.size() && (hex ? platform::core::isAsciiHexDigit(s[d]) : platform::core::isAsciiDigit(s[d]))) {
        int digit = platform::core::isAsciiDigit(s[d]) ? s[d] - '0' : platform::core::asciiLower(s[d]) - 'a' + 10;
        if (code < 0x110000) code = code * (hex ? 16 : 10) + digit;
        ++d;
      }
      if (d == k) {
        out += s[i];
        continue;
      }
      if (d < s.size() && s[d] == ';') ++d;
      if (code == 0 || code >= 0x80) {
        out.append(s.substr(i, d - i));
      } else {
        out += static_cast<char>(code);
      }
      i = d - 1;
      continue;
    }
    while (j < s.size() && isAsciiAlnum(s[j])) ++j;
    std::string_view name = s.substr(i + 1, j - i - 1);
    auto it = named.find(name);
    bool semi = j < s.size() && s[j] == ';';
    // Without its semicolon only a legacy reference counts, and in an
    // attribute not before '=' (it is then part of a query string).
    bool legacy = name == "amp" || name == "AMP" || name == "lt" || name == "LT" || name == "gt" || name == "GT" ||
                  name == "quot" || name == "QUOT";
    if (it == named.end() || (!semi && (!legacy || (j < s.size() && s[j] == '=')))) {
      out += s[i];
      continue;
    }
    out += it->second;
    i = j + (semi ? 1 : 0) - 1;
  }
  return out;
}

}  // namespace platform::htmltemplate
