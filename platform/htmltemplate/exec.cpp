#include "platform/htmltemplate/exec.hpp"

#include <deque>

#include <fmt/format.h>

#include "platform/htmltemplate/escapers.hpp"
#include "platform/htmltemplate/funcs.hpp"

namespace platform::htmltemplate {

using platform::core::Error;
using platform::core::Value;

namespace {

// Thrown inside the executor only; executeTree returns it as an Error.
struct ExecFailure {
  Error err;
};

// A value either borrowed from something that outlives its use (the data,
// a list being ranged over) or owned. Borrowing keeps field look-ups and
// printing free of copies.
struct Ref {
  const Value* p = nullptr;
  Value own;
  const Value& get() const { return p ? *p : own; }
  static Ref to(const Value& v) {
    Ref r;
    r.p = &v;
    return r;
  }
  static Ref of(Value v) {
    Ref r;
    r.own = std::move(v);
    return r;
  }
  Ref owned() const { return p ? of(*p) : *this; }
};

enum class Flow { Normal, Break, Continue };

constexpr int kMaxDepth = 1000;

class Exec {
 public:
  Exec(const TreeMap& trees, const FuncTable& funcs, platform::core::Writer& w)
      : trees_(trees), funcs_(funcs), w_(w) {}

  void run(const Tree& t, const Value& data) {
    tree_ = &t;
    Ref dot = Ref::to(data);
    vars_.emplace_back("$", dot);
    walk(dot, t.root.get());
  }

 private:
  [[noreturn]] void fail(std::string msg) { throw ExecFailure{Error(prefix() + msg)}; }
  [[noreturn]] void fail(std::string step, const Error& cause) {
    throw ExecFailure{platform::core::wrap(prefix() + step, cause)};
  }

  std::string prefix() const {
    std::string name = tree_->name.substr(0, tree_->name.find('$'));
    std::string at;
    if (at_ != nullptr) {
      const std::string& s = *tree_->source;
      std::size_t b = std::min(at_->pos, s.size()), e = std::min(std::max(at_->end, b), s.size());
      at = fmt::format(" at <{}>", s.substr(b, e - b));
      while (at.size() > 5 && at[at.size() - 2] == ' ') at.erase(at.size() - 2, 1);
    }
    return fmt::format("template: {}: executing {:?}{}: ", position(*tree_, at_ ? at_->pos : 0), name, at);
  }

  void write(std::string_view s) {
    if (s.empty()) return;
    auto r = w_.write(s);
    if (!r) throw ExecFailure{r.error()};
  }

  Flow walk(const Ref& dot, const Node* n) {
    switch (n->kind) {
      case NodeKind::List:
        for (const auto& c : n->items) {
          Flow f = walk(dot, c.get());
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeKind::Text: write(n->text); return Flow::Normal;
      case NodeKind::Action: {
        if (n->elide) return Flow::Normal;
        Ref v = evalPipeline(dot, n->pipe.get(), true);
        if (n->pipe->decl.empty()) print(n, v.get());
        return Flow::Normal;
      }
      case NodeKind::If:
      case NodeKind::With: {
        std::size_t mark = vars_.size();
        Ref v = evalPipeline(dot, n->pipe.get(), true).owned();
        Flow f = Flow::Normal;
        if (truth(v.get())) {
          f = walk(n->kind == NodeKind::With ? v : dot, n->list.get());
        } else if (n->elseList) {
          f = walk(dot, n->elseList.get());
        }
        vars_.resize(mark);
        return f;
      }
      case NodeKind::Range: return range(dot, n);
      case NodeKind::Template: return call(dot, n);
      case NodeKind::Break: return Flow::Break;
      case NodeKind::Continue: return Flow::Continue;
      default: fail("unknown node");
    }
  }

  Flow range(const Ref& dot, const Node* n) {
    std::size_t mark = vars_.size();
    // Owned, so that the body may reassign whatever the list came from.
    Ref v = evalPipeline(dot, n->pipe.get(), false).owned();
    const auto& decl = n->pipe->decl;
    bool any = false;
    auto iter = [&](Ref index, Ref elem) {
      any = true;
      if (decl.size() == 1) vars_.emplace_back(decl[0], elem);
      if (decl.size() == 2) {
        vars_.emplace_back(decl[0], index);
        vars_.emplace_back(decl[1], elem);
      }
      Flow f = walk(elem, n->list.get());
      vars_.resize(mark);
      return f != Flow::Break;
    };
    const Value& val = v.get();
    if (const auto* l = val.asList()) {
      for (std::size_t i = 0; i < l->size(); ++i) {
        if (!iter(Ref::of(static_cast<std::int64_t>(i)), Ref::to((*l)[i]))) break;
      }
    } else if (const auto* m = val.asMap()) {
      for (const auto& [k, e] : *m) {
        if (!iter(Ref::of(k), Ref::to(e))) break;
      }
    } else if (const auto* i = val.asInt()) {
      if (decl.size() > 1) fail("can't use two variables when ranging over an integer");
      for (std::int64_t k = 0; k < *i; ++k) {
        if (!iter(Ref::of(k), Ref::of(k))) break;
      }
    } else if (!val.isNull()) {
      at_ = n->pipe.get();
      fail(fmt::format("range can't iterate over {}", printValue(val)));
    }
    if (!any && n->elseList) walk(dot, n->elseList.get());
    vars_.resize(mark);
    return Flow::Normal;
  }

  Flow call(const Ref& dot, const Node* n) {
    auto it = trees_.find(n->text);
    if (it == trees_.end() || !it->second->root) {
      at_ = n;
      fail(fmt::format("no such template {:?}", n->text));
    }
    Ref newDot = n->pipe ? evalPipeline(dot, n->pipe.get(), true).owned() : Ref::of(Value());
    if (++depth_ > kMaxDepth) fail(fmt::format("exceeded maximum template depth ({})", kMaxDepth));
    std::deque<std::pair<std::string, Ref>> saved;
    saved.swap(vars_);
    vars_.emplace_back("$", newDot);
    const Tree* savedTree = tree_;
    const Node* savedAt = at_;
    tree_ = it->second.get();
    walk(newDot, tree_->root.get());
    tree_ = savedTree;
    at_ = savedAt;
    vars_.swap(saved);
    --depth_;
    return Flow::Normal;
  }

  // The action's value through the escapers the analysis chose for it.
  void print(const Node* n, const Value& v) {
    std::string& a = buf_;
    a.clear();
    std::string_view s;
    if (n->jsValue) {
      escapeJsValue(v, a);
      s = a;
    } else if (const auto* t = v.asText()) {
      s = *t;
    } else if (!v.isNull()) {  // absent values print as nothing
      appendValue(a, v);
      s = a;
    }
    for (Escaper e : n->escapers) {
      tmp_.clear();
      e(s, tmp_);
      a.swap(tmp_);
      s = a;
    }
    write(s);
  }

  Ref evalPipeline(const Ref& dot, const Node* pipe, bool declare) {
    const Node* savedAt = at_;
    at_ = pipe;
    Ref val;
    bool have = false;
    for (const auto& cmd : pipe->items) {
      Ref next = evalCommand(dot, cmd.get(), have ? &val : nullptr);
      val = std::move(next);
      have = true;
    }
    if (declare) {
      for (const auto& name : pipe->decl) {
        if (pipe->isAssign) {
          setVar(name, val);
        } else {
          vars_.emplace_back(name, val.owned());
        }
      }
    }
    at_ = savedAt;
    return val;
  }

  void setVar(const std::string& name, const Ref& v) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        Ref copy = v.owned();
        it->second = std::move(copy);
        return;
      }
    }
    fail(fmt::format("undefined variable: {}", name));
  }

  void notAFunction(const Node* cmd, const Ref* final) {
    if (cmd->items.size() > 1 || final) fail("can't give argument to non-function");
  }

  Ref constant(const Node* n) {
    switch (n->kind) {
      case NodeKind::Bool: return Ref::of(n->boolVal);
      case NodeKind::Number: return n->isInt ? Ref::of(n->intVal) : Ref::of(n->floatVal);
      case NodeKind::String: return Ref::of(n->text);
      case NodeKind::Nil: fail("nil is not a command");
      default: fail("can't evaluate command");
    }
  }

  Ref evalCommand(const Ref& dot, const Node* cmd, const Ref* final) {
    const Node* first = cmd->items[0].get();
    switch (first->kind) {
      case NodeKind::Field: return fieldChain(dot, first->idents, cmd, final);
      case NodeKind::Chain: {
        Ref recv = evalArg(dot, first->pipe.get());
        return fieldChain(recv, first->idents, cmd, final);
      }
      case NodeKind::Identifier: return function(dot, first, cmd, final);
      case NodeKind::Variable: return variable(first, cmd, final);
      case NodeKind::Pipe: notAFunction(cmd, final); return evalPipeline(dot, first, true);
      case NodeKind::Dot: notAFunction(cmd, final); return dot;
      default: notAFunction(cmd, final); return constant(first);
    }
  }

  Ref evalArg(const Ref& dot, const Node* n) {
    switch (n->kind) {
      case NodeKind::Dot: return dot;
      case NodeKind::Nil: return Ref::of(Value());
      case NodeKind::Field: return fieldChain(dot, n->idents, nullptr, nullptr);
      case NodeKind::Variable: return variable(n, nullptr, nullptr);
      case NodeKind::Pipe: return evalPipeline(dot, n, true);
      case NodeKind::Identifier: return function(dot, n, nullptr, nullptr);
      case NodeKind::Chain: {
        Ref recv = evalArg(dot, n->pipe.get());
        return fieldChain(recv, n->idents, nullptr, nullptr);
      }
      default: return constant(n);
    }
  }

  Ref variable(const Node* n, const Node* cmd, const Ref* final) {
    const std::string& name = n->idents[0];
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first != name) continue;
      if (n->idents.size() == 1) {
        if (cmd) notAFunction(cmd, final);
        return Ref::to(it->second.get());
      }
      Ref recv = Ref::to(it->second.get());
      return fieldChain(recv, std::span(n->idents).subspan(1), cmd, final);
    }
    fail(fmt::format("undefined variable: {}", name));
  }

  Ref fieldChain(const Ref& recv, std::span<const std::string> idents, const Node* cmd, const Ref* final) {
    Ref cur = recv;
    for (std::size_t i = 0; i + 1 < idents.size(); ++i) {
      Ref next = field(cur, idents[i], nullptr, nullptr);
      cur = std::move(next);
    }
    return field(cur, idents.back(), cmd, final);
  }

  Ref field(const Ref& recv, const std::string& name, const Node* cmd, const Ref* final) {
    const Value& r = recv.get();
    bool hasArgs = (cmd && cmd->items.size() > 1) || final;
    if (r.asMap()) {
      const Value* f = r.find(name);
      if (f && f->asFunc() && hasArgs) return callFunc(name, *f->asFunc(), args(recv, cmd, final));
      if (hasArgs) fail(fmt::format("{} is not a method but has arguments", name));
      if (!f) return Ref::of(Value());
      // Borrow only from borrowed maps: an owned one dies with `recv`.
      return recv.p ? Ref::to(*f) : Ref::of(*f);
    }
    if (r.isNull()) {
      if (hasArgs) fail(fmt::format("{} is not a method but has arguments", name));
      return Ref::of(Value());
    }
    fail(fmt::format("can't evaluate field {} in type {}", name, r.typeName()));
  }

  std::vector<Ref> args(const Ref& dot, const Node* cmd, const Ref* final) {
    std::vector<Ref> out;
    if (cmd) {
      for (std::size_t i = 1; i < cmd->items.size(); ++i) out.push_back(evalArg(dot, cmd->items[i].get()));
    }
    if (final) out.push_back(*final);
    return out;
  }

  Ref callFunc(const std::string& name, const platform::core::Func& f, const std::vector<Ref>& refs) {
    std::vector<Value> vals;
    vals.reserve(refs.size());
    for (const auto& r : refs) vals.push_back(r.get());
    auto r = f(vals);
    if (!r) fail("error calling " + name, r.error());
    return Ref::of(std::move(*r));
  }

  Ref function(const Ref& dot, const Node* ident, const Node* cmd, const Ref* final) {
    if (ident->builtin == Builtin::And || ident->builtin == Builtin::Or) {
      std::size_t n = (cmd ? cmd->items.size() - 1 : 0) + (final ? 1 : 0);
      if (n == 0) fail(fmt::format("wrong number of args for {}: want at least 1 got 0", ident->text));
      bool isAnd = ident->builtin == Builtin::And;
      Ref v;
      for (std::size_t i = 0; i < n; ++i) {
        bool fromCmd = cmd && i + 1 < cmd->items.size();
        Ref next = fromCmd ? evalArg(dot, cmd->items[i + 1].get()) : *final;
        v = std::move(next);
        if (truth(v.get()) != isAnd) return v;
      }
      return v;
    }
    std::vector<Ref> refs = args(dot, cmd, final);
    if (ident->builtin == Builtin::Helper) {
      auto it = funcs_.find(ident->text);
      if (it == funcs_.end()) fail(fmt::format("function {:?} not defined", ident->text));
      return callFunc(ident->text, it->second, refs);
    }
    std::vector<const Value*> ptrs;
    ptrs.reserve(refs.size());
    for (const auto& r : refs) ptrs.push_back(&r.get());
    auto r = callBuiltin(ident->builtin, ptrs);
    if (!r) fail(r.error().text());
    return Ref::of(std::move(*r));
  }

  const TreeMap& trees_;
  const FuncTable& funcs_;
  platform::core::Writer& w_;
  const Tree* tree_ = nullptr;
  const Node* at_ = nullptr;
  // A deque: references to live variables stay valid as others are pushed.
  std::deque<std::pair<std::string, Ref>> vars_;
  int depth_ = 0;
  std::string buf_, tmp_;
};

}  // namespace

platform::core::Status executeTree(const TreeMap& trees, const FuncTable& funcs, const Tree& t,
                                   platform::core::Writer& w, const Value& data) {
  try {
    Exec e(trees, funcs, w);
    e.run(t, data);
    return {};
  } catch (const ExecFailure& f) {
    return platform::core::fail(f.err);
  } catch (const std::exception& e) {
    return platform::core::fail(fmt::format("template: {}: {}", t.name, e.what()));
  }
}

}  // namespace platform::htmltemplate
