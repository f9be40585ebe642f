/*
 * Cuts template text into tokens for the parser. The text up to a left delimiter becomes one
 * token, then the inside of the action is scanned up to its right delimiter, and the two modes
 * alternate until the input ends. Token values are views into the input, so the text must outlive
 * them. Trim markers are settled here by shrinking or skipping the neighbouring text, and
 * malformed input throws ParseFailure with a byte offset.
 */
#include "platform/htmltemplate/lex.hpp"

#include <map>

#include <fmt/format.h>

namespace platform::htmltemplate {

bool isTemplateSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 name stays in one token without being decoded.
// Digits pass too, so the caller must test for a number first.
bool isAlnum(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

constexpr std::string_view kLeft = "{{", kRight = "}}";

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Token> run() {
    std::size_t pos = 0;
    while (pos < s_.size()) {
      std::size_t i = s_.find(kLeft, pos);
      if (i == std::string_view::npos) {
        emit(Tok::Text, pos, s_.size());
        break;
      }
      // The marker needs white space after the dash: "{{- 3}}" trims, while "{{-3}}" holds the
      // number -3.
      bool trimLeft = i + 3 < s_.size() && s_[i + 2] == '-' && isTemplateSpace(s_[i + 3]);
      std::size_t textEnd = i;
      if (trimLeft) {
        while (textEnd > pos && isTemplateSpace(s_[textEnd - 1])) --textEnd;
      }
      if (textEnd > pos) emit(Tok::Text, pos, textEnd);
      emit(Tok::LeftDelim, i, i + 2);
      pos = insideAction(i + (trimLeft ? 4 : 2));
    }
    // The parser's cursor stops at this last token, so it must be there even for empty text.
    toks_.push_back({Tok::Eof, {}, s_.size()});
    return std::move(toks_);
  }

 private:
  bool starts(std::size_t p, std::string_view x) const { return p <= s_.size() && s_.substr(p, x.size()) == x; }
  void emit(Tok k, std::size_t b, std::size_t e) { toks_.push_back({k, s_.substr(b, e - b), b}); }
  [[noreturn]] void fail(std::size_t pos, std::string msg) { throw ParseFailure{pos, std::move(msg)}; }

  // Length of the right delimiter (with its trim marker) at p, or 0.
  std::size_t atRight(std::size_t p, bool& trim) const {
    trim = false;
    if (starts(p, kRight)) return 2;
    // " -}}" is four bytes with its leading space; without that space the dash is not a trim
    // marker.
    if (p < s_.size() && isTemplateSpace(s_[p]) && starts(p + 1, "-") && starts(p + 2, kRight)) {
      trim = true;
      return 4;
    }
    return 0;
  }

  std::size_t afterRight(std::size_t p, bool trim) {
    if (trim) {
      while (p < s_.size() && isTemplateSpace(s_[p])) ++p;
    }
    return p;
  }

  // Scans one action from p and returns the offset where plain text resumes. A comment is
  // recognised only at the very start and must be followed directly by the right delimiter.
  std::size_t insideAction(std::size_t p) {
    if (starts(p, "/*")) {
      std::size_t e = s_.find("*/", p + 2);
      if (e == std::string_view::npos) fail(p, "unclosed comment");
      emit(Tok::Comment, p, e + 2);
      bool trim = false;
      std::size_t n = atRight(e + 2, trim);
      if (n == 0) fail(e + 2, "comment ends before closing delimiter");
      emit(Tok::RightDelim, e + 2, e + 2 + n);
      return afterRight(e + 2 + n, trim);
    }
    int parens = 0;
    for (;;) {
      bool trim = false;
      // Tested before the other tokens, or " -}}" would be read as a space and a minus sign.
      if (std::size_t n = atRight(p, trim); n != 0) {
        if (parens > 0) fail(p, "unclosed left paren");
        emit(Tok::RightDelim, p, p + n);
        return afterRight(p + n, trim);
      }
      if (p >= s_.size()) fail(p, "unclosed action");
      char c = s_[p];
      std::size_t b = p;
      // The run stops short of a space that belongs to a trim marker, leaving that space to the
      // delimiter.
      if (isTemplateSpace(c)) {
        while (p < s_.size() && isTemplateSpace(s_[p]) && atRight(p, trim) == 0) ++p;
        emit(Tok::Space, b, p);
      } else if (c == '=') {
        emit(Tok::Assign, b, ++p);
      } else if (c == ':') {
        if (!starts(p, ":=")) fail(p, "expected :=");
        p += 2;
        emit(Tok::Declare, b, p);
      } else if (c == '|') {
        emit(Tok::Pipe, b, ++p);
      } else if (c == ',') {
        emit(Tok::Comma, b, ++p);
      } else if (c == '"') {
        ++p;
        while (p < s_.size() && s_[p] != '"') {
          // A backslash takes the next byte with it, so an escaped quote does not end the literal.
          // Escapes are only skipped here; unquote in the parser decodes them.
          if (s_[p] == '\\') ++p;
          if (p >= s_.size() || s_[p] == '\n') fail(b, "unterminated quoted string");
          ++p;
        }
        if (p >= s_.size()) fail(b, "unterminated quoted string");
        emit(Tok::String, b, ++p);
      } else if (c == '`') {
        std::size_t e = s_.find('`', p + 1);
        if (e == std::string_view::npos) fail(b, "unterminated raw quoted string");
        p = e + 1;
        emit(Tok::RawString, b, p);
      } else if (c == '\'') {
        ++p;
        while (p < s_.size() && s_[p] != '\'') {
          if (s_[p] == '\\') ++p;
          if (p >= s_.size() || s_[p] == '\n') fail(b, "unterminated character constant");
          ++p;
        }
        if (p >= s_.size()) fail(b, "unterminated character constant");
        emit(Tok::Char, b, ++p);
      } else if (c == '$') {
        ++p;
        while (p < s_.size() && isAlnum(s_[p])) ++p;
        emit(Tok::Variable, b, p);
      } else if (c == '.') {
        // ".5" is a number, ".a" a Field and "." alone a Dot; ".a.b" comes out as two Fields that
        // the parser joins.
        if (p + 1 < s_.size() && s_[p + 1] >= '0' && s_[p + 1] <= '9') {
          p = number(p);
        } else {
          ++p;
          while (p < s_.size() && isAlnum(s_[p])) ++p;
          emit(p == b + 1 ? Tok::Dot : Tok::Field, b, p);
        }
      } else if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        p = number(p);
      } else if (isAlnum(c)) {
        while (p < s_.size() && isAlnum(s_[p])) ++p;
        emit(word(s_.substr(b, p - b)), b, p);
        // A name must be followed by something that can end it, so foo"x" fails here.
        if (p < s_.size() && !isTemplateSpace(s_[p]) && std::string_view(".,|:)(").find(s_[p]) == std::string_view::npos &&
            atRight(p, trim) == 0 && s_[p] != '=') {
          fail(p, fmt::format("bad character {:?} after identifier", std::string(1, s_[p])));
        }
      } else if (c == '(') {
        ++parens;
        emit(Tok::LeftParen, b, ++p);
      } else if (c == ')') {
        if (--parens < 0) fail(p, "unexpected right paren");
        emit(Tok::RightParen, b, ++p);
      } else {
        fail(p, fmt::format("unrecognized character in action: {:?}", std::string(1, c)));
      }
    }
  }

  // Takes a generous run of letters, digits and dots, such as "12ab"; the parser decides whether
  // it is a valid number.
  std::size_t number(std::size_t p) {
    std::size_t b = p;
    if (s_[p] == '+' || s_[p] == '-') ++p;
    // The exponent's sign: "e" in decimal, "p" in hexadecimal literals.
    std::string_view body = s_.substr(s_[b] == '+' || s_[b] == '-' ? b + 1 : b);
    bool hex = body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    std::string_view exp = hex ? "pP" : "eE";
    // A sign continues the literal only straight after the exponent letter: "1e+3" is one token,
    // "1+2" is two. In hexadecimal "e" is a digit, so "0x1e+2" splits before the sign.
    while (p < s_.size() && (isAlnum(s_[p]) || s_[p] == '.' ||
                             ((s_[p] == '+' || s_[p] == '-') && exp.find(s_[p - 1]) != std::string_view::npos))) {
      ++p;
    }
    if (p == b + 1 && (s_[b] == '+' || s_[b] == '-')) fail(b, fmt::format("bad number syntax: {:?}", std::string(1, s_[b])));
    emit(Tok::Number, b, p);
    return p;
  }

  static Tok word(std::string_view w) {
    static const std::map<std::string_view, Tok> words = {
        {"block", Tok::Block}, {"break", Tok::Break}, {"continue", Tok::Continue}, {"define", Tok::Define},
        {"else", Tok::Else},   {"end", Tok::End},     {"if", Tok::If},             {"range", Tok::Range},
        {"template", Tok::Template}, {"with", Tok::With}, {"true", Tok::Bool},    {"false", Tok::Bool},
        {"nil", Tok::Nil},
    };
    auto it = words.find(w);
    return it == words.end() ? Tok::Identifier : it->second;
  }

  std::string_view s_;
  std::vector<Token> toks_;
};

}  // namespace

std::vector<Token> lex(std::string_view text) { return Lexer(text).run(); }

}  // namespace platform::htmltemplate
