#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/value.hpp"

namespace platform::htmltemplate {

// One node kind set for the whole tree: the parser, the escaper and the
// executor all switch on it, and a single struct keeps deep copies (needed for
// templates called from several escaping contexts) trivial.
enum class NodeKind {
  List, Text, Action, If, Range, With, Template, Break, Continue,
  Pipe, Command, Field, Variable, Dot, Nil, Bool, Number, String, Identifier, Chain,
};

struct Tree;

// Builtins are resolved once at parse time; Helper means "look up in the
// set's function table by name".
enum class Builtin {
  None, Helper, And, Or, Not, Len, Index, Slice, Print, Printf, Println,
  Eq, Ne, Lt, Le, Gt, Ge, Html, Js, Urlquery, Call,
};

// Appends the escaped form of `in` to `out`.
using Escaper = void (*)(std::string_view in, std::string& out);

struct Node {
  NodeKind kind;
  std::size_t pos = 0;  // byte offset in the source file
  std::size_t end = 0;  // end offset, for quoting the source in errors

  std::vector<std::unique_ptr<Node>> items;  // List items, Pipe commands, Command args
  std::string text;                          // Text, String value, Identifier/Template name
  std::vector<std::string> idents;           // Field/Variable/Chain path
  std::unique_ptr<Node> pipe;                // Action/If/Range/With/Template pipeline; Chain operand
  std::unique_ptr<Node> list, elseList;      // control bodies

  std::vector<std::string> decl;  // Pipe: declared/assigned variables
  bool isAssign = false;

  bool boolVal = false;
  bool isInt = false;
  std::int64_t intVal = 0;
  double floatVal = 0;
  Builtin builtin = Builtin::None;

  // Set by the escaper on Action nodes.
  std::vector<Escaper> escapers;
  bool jsValue = false;  // first stage formats the value as a JS literal
  bool elide = false;    // inside a removed comment: print nothing

  // Resolved once the set is analysed, so that execution looks nothing up
  // by name: the called tree of a Template node, the helper of an Identifier.
  const Tree* callee = nullptr;
  const platform::core::Func* helper = nullptr;

  explicit Node(NodeKind k, std::size_t p = 0) : kind(k), pos(p) {}
  std::unique_ptr<Node> clone() const;
};

// A parsed template: its root list plus the file it came from, so that errors
// can turn offsets into lines only when they are raised.
struct Tree {
  std::string name;
  std::string parseName;  // the file's template name
  std::shared_ptr<const std::string> source;
  std::unique_ptr<Node> root;
};

// "name:line:col" for an offset in a tree's source.
std::string position(const Tree& t, std::size_t pos);
// A tree whose text is only white space (and comments) counts as empty: it
// never replaces an earlier definition.
bool isEmptyTree(const Node* n);

}  // namespace platform::htmltemplate
