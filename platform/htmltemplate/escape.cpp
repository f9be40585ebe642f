#include "platform/htmltemplate/escape.hpp"

#include "platform/htmltemplate/escapers.hpp"

namespace platform::htmltemplate {

namespace {
void mark(Node* n) {
  if (n == nullptr) return;
  if (n->kind == NodeKind::Action && n->pipe->decl.empty()) n->escapers = {escapeHtml};
  for (auto& c : n->items) mark(c.get());
  mark(n->list.get());
  mark(n->elseList.get());
}
}  // namespace

std::map<std::string, platform::core::Error, std::less<>> escapeAll(TreeMap& trees) {
  for (auto& [name, t] : trees) mark(t->root.get());
  return {};
}

}  // namespace platform::htmltemplate
