/*
 * Gives trees their source positions for error messages, their emptiness test and their deep copy.
 */
#include "platform/htmltemplate/node.hpp"

#include <fmt/format.h>

#include "platform/htmltemplate/lex.hpp"

namespace platform::htmltemplate {

std::string position(const Tree& t, std::size_t pos) {
  const std::string& s = *t.source;
  if (pos > s.size()) pos = s.size();
  std::size_t line = 1, lineStart = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (s[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return fmt::format("{}:{}:{}", t.parseName, line, pos - lineStart + 1);
}

// A null tree is empty; a single action makes a tree non-empty even if it would print nothing.
bool isEmptyTree(const Node* n) {
  if (n == nullptr) return true;
  switch (n->kind) {
    case NodeKind::List:
      for (auto& c : n->items) {
        if (!isEmptyTree(c.get())) return false;
      }
      return true;
    case NodeKind::Text:
      for (char c : n->text) {
        if (!isTemplateSpace(c)) return false;
      }
      return true;
    default: return false;
  }
}

// callee and helper stay null in the copy, since they are filled in only after the set is
// analysed.
std::unique_ptr<Node> Node::clone() const {
  auto n = std::make_unique<Node>(kind, pos);
  n->end = end;
  for (auto& c : items) n->items.push_back(c->clone());
  n->text = text;
  n->idents = idents;
  if (pipe) n->pipe = pipe->clone();
  if (list) n->list = list->clone();
  if (elseList) n->elseList = elseList->clone();
  n->decl = decl;
  n->isAssign = isAssign;
  n->boolVal = boolVal;
  n->isInt = isInt;
  n->intVal = intVal;
  n->floatVal = floatVal;
  n->builtin = builtin;
  n->escapers = escapers;
  n->jsValue = jsValue;
  n->elide = elide;
  return n;
}

}  // namespace platform::htmltemplate
