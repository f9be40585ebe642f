#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The template language's lexer: the text cut into tokens that point into
// it. Positions are byte offsets; lines and columns are worked out only when
// an error is reported.
namespace platform::htmltemplate {

enum class Tok {
  Eof, Text, LeftDelim, RightDelim, Comment, Space, Identifier, Field, Variable, Dot,
  String, RawString, Char, Number, Bool, Nil, Pipe, LeftParen, RightParen, Declare, Assign,
  Comma, Block, Break, Continue, Define, Else, End, If, Range, Template, With,
};

struct Token {
  Tok kind;
  std::string_view val;
  std::size_t pos;
};

// Thrown inside the lexer and the parser only; parseText turns it into an Error.
struct ParseFailure {
  std::size_t pos;
  std::string msg;
};

// White space between the parts of an action.
bool isTemplateSpace(char c);

// The tokens of one file's text, ending with Tok::Eof. Throws ParseFailure.
std::vector<Token> lex(std::string_view text);

}  // namespace platform::htmltemplate
