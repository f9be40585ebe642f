#include "platform/htmltemplate/exec.hpp"

#include <array>
#include <deque>
#include <new>
#include <unordered_map>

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
    flush();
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

  // Output goes out in chunks: small pieces are gathered in out_ and handed
  // to the writer whenever a chunk fills, and at the end.
  static constexpr std::size_t kChunk = 4096;

  void write(std::string_view s) {
    out_.append(s);
    if (out_.size() >= kChunk) flush();
  }

 public:
  void flush() {
    if (out_.empty()) return;
    auto r = w_.write(out_);
    out_.clear();
    if (!r) throw ExecFailure{r.error()};
  }

 private:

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
        if (const Value* v = direct(dot, n->pipe.get())) {
          print(n, *v);
          return Flow::Normal;
        }
        Ref v = evalPipeline(dot, n->pipe.get(), true);
        if (n->pipe->decl.empty()) print(n, v.get());
        return Flow::Normal;
      }
      case NodeKind::If:
      case NodeKind::With: {
        std::size_t mark = vars_.size();
        const Value* d = direct(dot, n->pipe.get());
        Ref v = d ? Ref::to(*d) : evalPipeline(dot, n->pipe.get(), true);
        Flow f = Flow::Normal;
        if (truth(v.get())) {
          f = walk(n->kind == NodeKind::With ? v : dot, n->list.get());
        } else if (n->elseList) {
          f = walk(dot, n->elseList.get());
        }
        popVars(mark);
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
    const Value* d = direct(dot, n->pipe.get());
    Ref v = d ? Ref::to(*d) : evalPipeline(dot, n->pipe.get(), false);
    const auto& decl = n->pipe->decl;
    bool any = false;
    // "range $i, $v := x" declares the variables for the body; with "="
    // it sets variables declared outside, which keep the last values.
    auto bind = [&](const std::string& name, const Ref& v) {
      if (n->pipe->isAssign) setVar(name, v);
      else vars_.emplace_back(name, v);
    };
    auto iter = [&](Ref index, Ref elem) {
      any = true;
      if (decl.size() == 1) bind(decl[0], elem);
      if (decl.size() == 2) {
        bind(decl[0], index);
        bind(decl[1], elem);
      }
      Flow f = walk(elem, n->list.get());
      popVars(mark);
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
    } else if (const auto* rec = val.asRecord()) {
      for (std::size_t i : rec->shape().sorted()) {
        if (!iter(Ref::of(rec->shape().names()[i]), Ref::to(rec->values()[i]))) break;
      }
    } else if (const auto* count = val.asInt()) {
      if (decl.size() > 1) {
        at_ = n->pipe.get();
        fail(fmt::format("can't use {} to iterate over more than one variable", *count));
      }
      for (std::int64_t i = 0; i < *count; ++i) {
        if (!iter(Ref::of(i), Ref::of(i))) break;
      }
    } else if (!val.isNull()) {
      at_ = n->pipe.get();
      fail(fmt::format("range can't iterate over {}", printValue(val)));
    }
    if (!any && n->elseList) walk(dot, n->elseList.get());
    popVars(mark);
    return Flow::Normal;
  }

  Flow call(const Ref& dot, const Node* n) {
    const Tree* callee = n->callee;
    if (callee == nullptr) {
      auto it = trees_.find(n->text);
      if (it == trees_.end() || !it->second->root) {
        at_ = n;
        fail(fmt::format("no such template {:?}", n->text));
      }
      callee = it->second.get();
    }
    const Value* d = n->pipe ? direct(dot, n->pipe.get()) : nullptr;
    Ref newDot = d ? Ref::to(*d) : n->pipe ? evalPipeline(dot, n->pipe.get(), true) : Ref::of(Value());
    if (++depth_ > kMaxDepth) fail(fmt::format("exceeded maximum template depth ({})", kMaxDepth));
    // The callee sees only its own variables: a frame starting at its "$".
    std::size_t savedBase = frameBase_, mark = vars_.size();
    frameBase_ = mark;
    vars_.emplace_back("$", newDot);
    const Tree* savedTree = tree_;
    const Node* savedAt = at_;
    tree_ = callee;
    walk(vars_[mark].second, tree_->root.get());
    tree_ = savedTree;
    at_ = savedAt;
    popVars(mark);
    frameBase_ = savedBase;
    --depth_;
    return Flow::Normal;
  }

  // The value of a pipeline that is a single field, variable or dot, found
  // without the general evaluator (most actions of a page are such); nullptr
  // for anything else, including the cases that must report an error.
  const Value* direct(const Ref& dot, const Node* pipe) const {
    static const Value kAbsent;
    if (!pipe->decl.empty() || pipe->items.size() != 1) return nullptr;
    const Node* cmd = pipe->items[0].get();
    if (cmd->items.size() != 1) return nullptr;
    const Node* a = cmd->items[0].get();
    const Value* cur = nullptr;
    std::span<const std::string> path;
    switch (a->kind) {
      case NodeKind::Dot: return &dot.get();
      case NodeKind::Field:
        cur = &dot.get();
        path = a->idents;
        break;
      case NodeKind::Variable:
        for (std::size_t i = vars_.size(); i-- > frameBase_;) {
          if (vars_[i].first == a->idents[0]) {
            cur = &vars_[i].second.get();
            break;
          }
        }
        if (cur == nullptr) return nullptr;
        path = std::span(a->idents).subspan(1);
        break;
      default: return nullptr;
    }
    for (const auto& name : path) {
      if (const auto* m = cur->asMap()) {
        auto it = m->find(name);
        cur = it == m->end() ? &kAbsent : &it->second;
      } else if (const auto* rec = cur->asRecord()) {
        const Value* f = rec->find(name);
        cur = f != nullptr ? f : &kAbsent;
      } else if (cur->isNull()) {
        cur = &kAbsent;
      } else {
        return nullptr;
      }
    }
    return cur;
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
    std::size_t last = n->escapers.size();
    for (std::size_t i = 0; i + 1 < last; ++i) {
      tmp_.clear();
      n->escapers[i](s, tmp_);
      a.swap(tmp_);
      s = a;
    }
    if (last == 0) out_.append(s);
    else n->escapers[last - 1](s, out_);  // the last escaper writes straight to the output
    if (out_.size() >= kChunk) flush();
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

  // Drops the variables declared since `mark`: one by one from the end,
  // which costs far less than a deque resize for the one or two a block has.
  void popVars(std::size_t mark) {
    while (vars_.size() > mark) vars_.pop_back();
  }

  void setVar(const std::string& name, const Ref& v) {
    for (std::size_t i = vars_.size(); i-- > frameBase_;) {
      if (vars_[i].first == name) {
        Ref copy = v.owned();
        // Values borrowed from the old one may still be in use in this
        // command; keep it alive until the end of the execution.
        graveyard_.push_back(std::move(vars_[i].second.own));
        vars_[i].second = std::move(copy);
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
      case NodeKind::String: {
        // Compared on every row ({{if eq . "No Reminder"}}): made into a value
        // once per execution and borrowed after that.
        auto [it, fresh] = consts_.try_emplace(n);
        if (fresh) it->second = Value(n->text);
        return Ref::to(it->second);
      }
      case NodeKind::Nil: fail("nil is not a command");
      default: fail("can't evaluate command");
    }
  }

  Ref evalCommand(const Ref& dot, const Node* cmd, const Ref* final) {
    const Node* first = cmd->items[0].get();
    switch (first->kind) {
      case NodeKind::Field: return fieldChain(dot, dot, first->idents, cmd, final, true);
      case NodeKind::Chain: {
        Ref recv = evalArg(dot, first->pipe.get());
        return fieldChain(dot, recv, first->idents, cmd, final, recv.p != nullptr);
      }
      case NodeKind::Identifier: return function(dot, first, cmd, final);
      case NodeKind::Variable: return variable(dot, first, cmd, final);
      case NodeKind::Pipe: notAFunction(cmd, final); return evalPipeline(dot, first, true);
      case NodeKind::Dot: notAFunction(cmd, final); return dot;
      default: notAFunction(cmd, final); return constant(first);
    }
  }

  Ref evalArg(const Ref& dot, const Node* n) {
    switch (n->kind) {
      case NodeKind::Dot: return dot;
      case NodeKind::Nil: return Ref::of(Value());
      case NodeKind::Field: return fieldChain(dot, dot, n->idents, nullptr, nullptr, true);
      case NodeKind::Variable: return variable(dot, n, nullptr, nullptr);
      case NodeKind::Pipe: return evalPipeline(dot, n, true);
      case NodeKind::Identifier: return function(dot, n, nullptr, nullptr);
      case NodeKind::Chain: {
        Ref recv = evalArg(dot, n->pipe.get());
        return fieldChain(dot, recv, n->idents, nullptr, nullptr, recv.p != nullptr);
      }
      default: return constant(n);
    }
  }

  Ref variable(const Ref& dot, const Node* n, const Node* cmd, const Ref* final) {
    const std::string& name = n->idents[0];
    for (std::size_t i = vars_.size(); i-- > frameBase_;) {
      if (vars_[i].first != name) continue;
      const Ref& var = vars_[i].second;
      if (n->idents.size() == 1) {
        if (cmd) notAFunction(cmd, final);
        return Ref::to(var.get());
      }
      return fieldChain(dot, var, std::span(n->idents).subspan(1), cmd, final, true);
    }
    fail(fmt::format("undefined variable: {}", name));
  }

  // `stable`: the receiver outlives the command being evaluated (the dot, a
  // variable, the data), so results may borrow from it; a receiver computed
  // by the command itself dies with it, so results are copied.
  Ref fieldChain(const Ref& dot, const Ref& recv, std::span<const std::string> idents, const Node* cmd,
                 const Ref* final, bool stable) {
    static const Value kAbsent;
    const Value* cur = &recv.get();
    for (std::size_t i = 0; i + 1 < idents.size(); ++i) {
      if (cur->asMap() || cur->asRecord()) {
        const Value* f = cur->find(idents[i]);
        cur = f ? f : &kAbsent;
      } else if (!cur->isNull()) {
        fail(fmt::format("can't evaluate field {} in type {}", idents[i], cur->typeName()));
      }
    }
    const std::string& name = idents.back();
    bool hasArgs = (cmd && cmd->items.size() > 1) || final;
    if (cur->asMap() || cur->asRecord()) {
      const Value* f = cur->find(name);
      if (f && f->asFunc() && hasArgs) return callFunc(name, *f->asFunc(), dot, cmd, final);
      if (hasArgs) fail(fmt::format("{} is not a method but has arguments", name));
      if (!f) return Ref::of(Value());
      return stable ? Ref::to(*f) : Ref::of(*f);
    }
    if (cur->isNull()) {
      if (hasArgs) fail(fmt::format("{} is not a method but has arguments", name));
      return Ref::of(Value());
    }
    fail(fmt::format("can't evaluate field {} in type {}", name, cur->typeName()));
  }

  // The arguments of a call: the command's operands, then the piped value.
  struct Args {
    static constexpr std::size_t kInline = 4;
    // Raw room for the first few: only the arguments a call has are built
    // and destroyed, not kInline values on every call.
    alignas(Ref) unsigned char raw[kInline * sizeof(Ref)];
    std::vector<Ref> heap;
    std::size_t n = 0;
    Args() = default;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    ~Args() {
      for (std::size_t i = 0; i < n && i < kInline; ++i) slot(i)->~Ref();
    }
    Ref* slot(std::size_t i) { return std::launder(reinterpret_cast<Ref*>(raw)) + i; }
    const Ref* slot(std::size_t i) const { return std::launder(reinterpret_cast<const Ref*>(raw)) + i; }
    void push(Ref v) {
      if (n < kInline) new (slot(n)) Ref(std::move(v));
      else heap.push_back(std::move(v));
      ++n;
    }
    const Ref& operator[](std::size_t i) const { return i < kInline ? *slot(i) : heap[i - kInline]; }
  };

  void args(Args& out, const Ref& dot, const Node* cmd, const Ref* final) {
    if (cmd) {
      for (std::size_t i = 1; i < cmd->items.size(); ++i) {
        out.push(evalArg(dot, cmd->items[i].get()));
      }
    }
    if (final) out.push(*final);
  }

  Ref callFunc(const std::string& name, const platform::core::Func& f, const Ref& dot, const Node* cmd,
               const Ref* final) {
    Args a;
    args(a, dot, cmd, final);
    // Helpers take their arguments as one contiguous run of values; a single
    // one already is, so the common one-argument call copies nothing.
    std::span<const Value> vals;
    if (a.n == 1) {
      vals = std::span<const Value>(&a[0].get(), 1);
    } else {
      argBuf_.clear();
      for (std::size_t i = 0; i < a.n; ++i) argBuf_.push_back(a[i].get());
      vals = argBuf_;
    }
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
    if (ident->builtin == Builtin::Helper) {
      if (ident->helper) return callFunc(ident->text, *ident->helper, dot, cmd, final);
      auto it = funcs_.find(ident->text);
      if (it == funcs_.end()) fail(fmt::format("function {:?} not defined", ident->text));
      return callFunc(ident->text, it->second, dot, cmd, final);
    }
    Args a;
    args(a, dot, cmd, final);
    std::vector<const Value*> heap;
    std::array<const Value*, Args::kInline> inl;
    const Value** ptrs = inl.data();
    if (a.n > Args::kInline) {
      heap.resize(a.n);
      ptrs = heap.data();
    }
    for (std::size_t i = 0; i < a.n; ++i) ptrs[i] = &a[i].get();
    auto r = callBuiltin(ident->builtin, std::span<const Value* const>(ptrs, a.n));
    if (!r) fail(r.error().text());
    return Ref::of(std::move(*r));
  }

  const TreeMap& trees_;
  const FuncTable& funcs_;
  platform::core::Writer& w_;
  const Tree* tree_ = nullptr;
  const Node* at_ = nullptr;
  // A deque: references to live variables stay valid as others are pushed.
  // Names are views of the tree's own texts, which outlive the execution.
  std::deque<std::pair<std::string_view, Ref>> vars_;
  std::size_t frameBase_ = 0;  // first variable of the running template
  std::vector<Value> graveyard_, argBuf_;
  std::unordered_map<const Node*, Value> consts_;
  int depth_ = 0;
  std::string buf_, tmp_, out_;
};

}  // namespace

namespace {
void resolve(Node* n, const TreeMap& trees, const FuncTable& funcs) {
  if (n == nullptr) return;
  if (n->kind == NodeKind::Template) {
    auto it = trees.find(n->text);
    n->callee = it == trees.end() ? nullptr : it->second.get();
  } else if (n->kind == NodeKind::Identifier && n->builtin == Builtin::Helper) {
    auto it = funcs.find(n->text);
    n->helper = it == funcs.end() ? nullptr : &it->second;
  }
  for (auto& c : n->items) resolve(c.get(), trees, funcs);
  resolve(n->pipe.get(), trees, funcs);
  resolve(n->list.get(), trees, funcs);
  resolve(n->elseList.get(), trees, funcs);
}
}  // namespace

void resolveCalls(const TreeMap& trees, const FuncTable& funcs) {
  for (const auto& [name, t] : trees) resolve(t->root.get(), trees, funcs);
}

platform::core::Status executeTree(const TreeMap& trees, const FuncTable& funcs, const Tree& t,
                                   platform::core::Writer& w, const Value& data) {
  Exec e(trees, funcs, w);
  try {
    e.run(t, data);
    return {};
  } catch (const ExecFailure& f) {
    // What was produced before the failure still reaches the writer.
    try {
      e.flush();
    } catch (const ExecFailure&) {
    }
    return platform::core::fail(f.err);
  } catch (const std::exception& e) {
    return platform::core::fail(fmt::format("template: {}: {}", t.name, e.what()));
  }
}

}  // namespace platform::htmltemplate
