/*
 * Decides how each action in a set of templates must be escaped, and rewrites the trees to match.
 * An Analyser carries a Context through a tree: text moves it on, an action picks its escapers
 * from it, branches are joined, and a call continues with the context in which the called template
 * ends. Findings collect in maps keyed by node, and the trees stay untouched until commit() writes
 * them. Scratch analysers try out loops and template bodies, so a rejected attempt leaves no edits
 * behind. escapeAll() runs this for each template and commits only those that succeed.
 */
#include "platform/htmltemplate/escape.hpp"

#include <functional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"
#include "platform/htmltemplate/context.hpp"
#include "platform/htmltemplate/escapers.hpp"
#include "platform/htmltemplate/parse.hpp"
#include "platform/htmltemplate/transition.hpp"

namespace platform::htmltemplate {
namespace {

// The length of the opener that ends `text`, which enters `comment`.
std::size_t commentOpenerLength(State comment, std::string_view text) {
  if (comment == State::HtmlCmt) return 4;
  if (comment == State::JsLineCmt) {
    if (text.ends_with("<!--")) return 4;
    if (text.ends_with("->")) {  // "-->", with any longer run of minus signs
      // Starts at the minus before '>'. For x--> (size 4) it stops at index 0, giving 4 - 1 = 3;
      // when the text is just --> nothing is found and its whole length, 3, counts.
      std::size_t before = text.find_last_not_of('-', text.size() - 2);
      return text.size() - (before == std::string_view::npos ? 0 : before + 1);
    }
  }
  return 2;  // "//", "/*", "#!"
}


using platform::core::Error;

// How template text read in context `c` writes a '<' that `rest` follows
// (to the end of the text), so that nothing an action adds after the text
// can make it open markup: "<" itself, a form with the same meaning, or
// nothing when no such form exists.
std::string_view ltForm(const Context& c, std::string_view rest) {
  using platform::core::equalsFold;
  using platform::core::startsWithFold;
  // `rest` may still grow into `word` (case aside) once an action follows.
  auto mayBecome = [&](std::string_view word) {
    // For the word /script, a rest of /scr matches because it is a shorter prefix, and /scx does
    // not. An empty rest matches every word, which is why some callers test for it first.
    return startsWithFold(rest, word) || (rest.size() < word.size() && equalsFold(rest, word.substr(0, rest.size())));
  };
  switch (c.state) {
    case State::Text:
      // A '<' stays only when the characters after it have settled what it is, as in <b or </p. A
      // text that ends in <, </, <! or <!- leaves that to the next output, so the '<' becomes a
      // reference.
      if (rest.empty()) return "&lt;";
      if (platform::core::isAsciiAlpha(rest[0]) || rest[0] == '?') return "<";
      if (rest[0] == '/') return rest.size() == 1 ? "&lt;" : "<";
      if (rest[0] == '!') return rest == "!" || rest == "!-" ? "&lt;" : "<";
      return "&lt;";  // never a tag: say so
    // Browsers decode references in textarea and title bodies, so this shows the same character
    // and cannot begin the end tag.
    case State::Rcdata: return "&lt;";
    default: break;
  }
  if (c.element == Element::Script) {
    bool literal = c.state == State::JsDqStr || c.state == State::JsSqStr || c.state == State::JsTmplLit ||
                   c.state == State::JsRegexp;
    // Inside a JS string or regexp \x3C stands for the same character, so the meaning is kept
    // while the HTML parser sees no '<'.
    if (literal) return mayBecome("!--") || mayBecome("script") || mayBecome("/script") ? "\\x3C" : "<";
    // Code outside a literal has no other spelling for '<'; the empty view makes writeText()
    // report an error.
    return !rest.empty() && mayBecome("/script") ? std::string_view() : "<";
  }
  if (c.element == Element::Style) {
    bool literal = c.state == State::CssDqStr || c.state == State::CssSqStr;
    // The blank belongs to the CSS escape: it ends the hex digits, so what follows is not read as
    // more of them.
    if (!rest.empty() && mayBecome("/style")) return literal ? "\\3c " : std::string_view();
  }
  return "<";
}

// Appends s[from, to), read in context `c`, to `out`, with each '<' in the
// form ltForm gives; an error text when one has none.
std::string writeText(const Context& c, std::string_view s, std::size_t from, std::size_t to, std::string& out,
                      bool& edited) {
  // Within an attribute value a '<' opens no markup, so the text is copied as it is.
  if (c.delim != Delim::None) {
    out.append(s.substr(from, to - from));
    return {};
  }
  for (std::size_t i = from; i < to; ++i) {
    if (s[i] != '<') {
      out += s[i];
      continue;
    }
    // Looks beyond `to`, up to the end of the node's text, because only there can an action add
    // characters.
    std::string_view form = ltForm(c, s.substr(i + 1));
    if (form.empty()) {
      return fmt::format("{:?} could become an end tag once an action follows it: {}", std::string(s.substr(i)),
                         c.str());
    }
    out.append(form);
    if (form != "<") edited = true;
  }
  return {};
}

// ---- the analysis over the trees.

struct RangeContexts {
  // The contexts in which break and continue leave one loop body. Each lives on the stack of
  // escapeBranch(), and outer links it to the enclosing loop.
  std::vector<Context> breaks, continues;
  RangeContexts* outer = nullptr;
};

// What commit() copies onto one action node; the escapers are kept in the order they were chosen.
struct ActionEdit {
  std::vector<Escaper> escapers;
  bool jsValue = false;
  bool elide = false;
};

class Analyser {
 public:
  explicit Analyser(TreeMap& trees) : trees_(trees) {}

  TreeMap& trees_;
  // The context each template ends in, by its name for the calling context. While a body is being
  // analysed, its entry is only an assumption.
  std::map<std::string, Context> output;
  std::map<std::string, std::shared_ptr<Tree>> derived;
  // Names called during this analysis; escapeBody() looks here to learn whether a template reached
  // itself.
  std::set<std::string> called;
  // The keys point into the trees, so the nodes must stay alive until commit().
  std::map<Node*, ActionEdit> actionEdits;
  std::map<Node*, std::string> templateEdits, textEdits;
  // The innermost loop being analysed; break and continue nodes need one.
  RangeContexts* range = nullptr;
  const Tree* cur = nullptr;

  std::string where(const Node* n) const {
    if (cur == nullptr || n == nullptr) return "template";
    return "template: " + position(*cur, n->pos);
  }
  Context fail(const Node* n, std::string_view msg) const { return errorContext(where(n) + ": " + std::string(msg)); }

  Context escapeList(Context c, Node* list) {
    if (list == nullptr) return c;
    for (auto& n : list->items) {
      c = escape(c, n.get());
      // Nothing after a break or continue runs, and after an error there is no context to go on
      // with.
      if (c.state == State::Dead || c.state == State::Error) break;
    }
    return c;
  }

  Context escape(Context c, Node* n) {
    switch (n->kind) {
      case NodeKind::Action: return escapeAction(c, n);
      case NodeKind::Break:
        range->breaks.push_back(c);
        return dead();
      case NodeKind::Continue:
        range->continues.push_back(c);
        return dead();
      case NodeKind::If: return escapeBranch(c, n, "if");
      case NodeKind::With: return escapeBranch(c, n, "with");
      case NodeKind::Range: return escapeBranch(c, n, "range");
      case NodeKind::List: return escapeList(c, n);
      case NodeKind::Template: return escapeCall(c, n);
      case NodeKind::Text: return escapeText(c, n);
      default: return fail(n, "unexpected node");
    }
  }

  Context escapeAction(Context c, Node* n) {
    if (!n->pipe->decl.empty()) return c;  // an assignment prints nothing
    // Tested before nudge(), which turns Tag into AttrName as well: <a {{.}} is allowed, <a
    // on{{.}} is not.
    if (c.state == State::AttrName) return fail(n, "action would lengthen the attribute name before it");
    c = nudge(c);
    ActionEdit edit;
    auto& s = edit.escapers;
    if (isComment(c.state)) {
      // The comment around it is removed from the output, and so is it.
      edit.elide = true;
      actionEdits[n] = edit;
      return c;
    }
    switch (c.state) {
      case State::Error: return c;
      case State::Url:
      case State::CssDqStr:
      case State::CssSqStr:
      case State::CssDqUrl:
      case State::CssSqUrl:
      case State::CssUrl:
        if (c.attr == Attr::MetaContent) s.push_back(filterMetaUrl);
        switch (c.url) {
          case UrlPart::None:
          case UrlPart::Scheme:
          // The scheme may still be open here, so the value is filtered too. For
          // href="{{.A}}{{.B}}" the first action turns None into SchemeAfterValue, and so the
          // second gets filterUrl as well.
          case UrlPart::SchemeAfterValue:
            s.push_back(filterUrl);
            s.push_back(c.state == State::CssDqStr || c.state == State::CssSqStr ? escapeCss : normalizeUrl);
            c.url = UrlPart::SchemeAfterValue;
            break;
          case UrlPart::PreQuery:
            s.push_back(c.state == State::CssDqStr || c.state == State::CssSqStr ? escapeCss : normalizeUrl);
            break;
          case UrlPart::QueryOrFrag: s.push_back(escapeUrl); break;
          case UrlPart::Unknown: return fail(n, "action appears in an ambiguous context within a URL");
        }
        break;
      case State::Js:
        // No escaper is pushed for the JS itself; the flag marks the action as a JS value, and
        // only an attribute's delimiter adds one below.
        edit.jsValue = true;
        c.js = JsCtx::DivOp;  // a '/' after a value divides
        break;
      case State::JsDqStr:
      case State::JsSqStr: s.push_back(escapeJsString); break;
      case State::JsTmplLit: s.push_back(escapeJsTemplate); break;
      case State::JsRegexp: s.push_back(escapeJsRegexp); break;
      case State::Css: s.push_back(filterCssValue); break;
      case State::Srcset: s.push_back(filterSrcset); break;
      case State::MetaContent:
        s.push_back(filterMetaContent);
        c.state = State::MetaRefresh;  // the value may have been the delay
        break;
      case State::MetaRefresh: s.push_back(filterMetaRefresh); break;
      case State::TagName: return fail(n, "action would lengthen the tag name before it");
      case State::Text:
      case State::Rcdata: s.push_back(escapeHtml); break;
      case State::Attr: break;
      case State::AttrName:
      case State::Tag:
        c.state = State::AttrName;
        s.push_back(filterHtmlName);
        break;
      default: return fail(n, fmt::format("action in unexpected context {}", c.str()));
    }
    // Comes last because the browser undoes the attribute's HTML escaping first and only then
    // reads the value as a URL, JS or CSS.
    if (c.delim == Delim::SpaceOrTagEnd) s.push_back(escapeHtmlNospace);
    else if (c.delim != Delim::None) s.push_back(escapeHtml);
    if (auto err = predefined(n, c, s); !err.empty()) return fail(n, err);
    actionEdits[n] = edit;
    return c;
  }

  // An author's own `html` or `urlquery` may end a pipeline, where it stands
  // in for the escaper that does the same job (so nothing is escaped twice);
  // anywhere else it would be undone or doubled by the escapers that follow.
  static std::string predefined(const Node* n, const Context& c, std::vector<Escaper>& s) {
    const auto& cmds = n->pipe->items;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      const Node* first = cmds[i]->items[0].get();
      if (first->kind != NodeKind::Identifier) continue;
      bool html = first->builtin == Builtin::Html, query = first->builtin == Builtin::Urlquery;
      if (!html && !query) continue;
      if (i + 1 < cmds.size() || (html && c.delim == Delim::SpaceOrTagEnd)) {
        return fmt::format("predefined escaper {:?} disallowed in template", first->text);
      }
      // Only the first escaper can be replaced. In ?q={{.X | urlquery}} within double quotes the
      // list is escapeUrl, escapeHtml: the first is dropped and escapeHtml stays.
      Escaper same = s.empty() ? nullptr : s.front();
      if ((html && same == escapeHtml) || (query && (same == escapeUrl || same == normalizeUrl))) {
        s.erase(s.begin());
      }
    }
    return {};
  }

  // A loop can also be left or restarted from each break and continue, so those contexts must
  // agree with the end of the body.
  Context joinRange(Context c0, RangeContexts& rc, Node* n) {
    for (const auto& c : rc.breaks) {
      c0 = join(c0, c, where(n), "range");
      if (c0.state == State::Error) return c0;
    }
    for (const auto& c : rc.continues) {
      c0 = join(c0, c, where(n), "range");
      if (c0.state == State::Error) return c0;
    }
    return c0;
  }

  // Both ways through the node start from the same context c, and their ends must be reconcilable.
  // For a range, the body must also be able to follow itself.
  Context escapeBranch(Context c, Node* n, std::string_view what) {
    bool isRange = what == "range";
    RangeContexts rc;
    if (isRange) {
      rc.outer = range;
      range = &rc;
    }
    Context c0 = escapeList(c, n->list.get());
    if (isRange) {
      if (c0.state != State::Error) c0 = joinRange(c0, rc, n);
      // rc dies with this call, so the pointer must go back to the outer loop before any return.
      range = rc.outer;
      if (c0.state == State::Error) return c0;
      // The body may run again: running it from where it ends must end the same.
      RangeContexts again;
      again.outer = range;
      range = &again;
      // With no filter the edits are discarded; only the context in which the second run ends is
      // wanted.
      Context c1 = conditionally(c0, n->list.get(), nullptr).first;
      c0 = join(c0, c1, where(n), "range");
      if (c0.state == State::Error) {
        range = again.outer;
        // Cuts the message after its second ": " to drop the place it already names, since fail()
        // puts one in front again.
        return fail(n, "on range loop re-entry: " + c0.err.substr(c0.err.find(": ", c0.err.find(": ") + 1) + 2));
      }
      c0 = joinRange(c0, again, n);
      range = again.outer;
      if (c0.state == State::Error) return c0;
    }
    // Starts from c, not c0, because it runs instead of the body. Without an else this yields c
    // itself, so an if body that opens an attribute value and leaves it open is an error.
    Context c1 = escapeList(c, n->elseList.get());
    return join(c0, c1, where(n), what);
  }

  using Filter = std::function<bool(Analyser&, const Context&)>;

  // Escapes `list` in a scratch analyser and keeps its edits only if the
  // filter accepts the outcome.
  std::pair<Context, bool> conditionally(const Context& c, Node* list, const Filter& filter) {
    // Starts with the known outputs and copies but with empty edits and an empty called set, so
    // the filter sees only the calls made from this list.
    Analyser e1(trees_);
    e1.range = range;
    e1.output = output;
    e1.cur = cur;
    e1.derived = derived;
    Context out = e1.escapeList(c, list);
    bool ok = filter && filter(e1, out);
    if (ok) merge(e1);
    return {out, ok};
  }

  void merge(Analyser& e1) {
    for (auto& [k, v] : e1.output) output[k] = v;
    for (auto& [k, v] : e1.derived) derived[k] = v;
    called.insert(e1.called.begin(), e1.called.end());
    for (auto& [k, v] : e1.actionEdits) actionEdits[k] = v;
    for (auto& [k, v] : e1.templateEdits) templateEdits[k] = v;
    for (auto& [k, v] : e1.textEdits) textEdits[k] = v;
  }

  Context escapeCall(Context c, Node* n) {
    auto [c1, name] = escapeTree(c, n, n->text);
    if (name != n->text) templateEdits[n] = name;
    return c1;
  }

  Tree* lookup(const std::string& name) {
    if (auto it = trees_.find(name); it != trees_.end()) return it->second.get();
    if (auto it = derived.find(name); it != derived.end()) return it->second.get();
    return nullptr;
  }

  std::pair<Context, std::string> escapeTree(const Context& c, const Node* at, const std::string& name) {
    // Templates called in the default context keep their name. Called inside a double-quoted plain
    // attribute, row becomes row$htmltemplate_{stateAttr delimDoubleQuote}.
    std::string dname = c.eq(Context{}) ? name : name + "$htmltemplate_" + c.str();
    // Recorded before the cache is asked, so that a recursive call, which the cache answers, is
    // still noticed.
    called.insert(dname);
    if (auto it = output.find(dname); it != output.end()) return {it->second, dname};
    Tree* t = lookup(name);
    if (t == nullptr) return {fail(at, fmt::format("no such template {:?}", name)), dname};
    if (dname != name) {
      // Called from another context: escape a copy of its own.
      Tree* dt = lookup(dname);
      if (dt == nullptr) {
        auto copy = std::make_shared<Tree>();
        copy->name = dname;
        copy->parseName = t->parseName;
        copy->source = t->source;
        // The copy needs nodes of its own, because the same action gets different escapers in
        // different contexts.
        copy->root = t->root->clone();
        dt = copy.get();
        derived[dname] = std::move(copy);
      }
      t = dt;
    }
    return {outputContext(c, t), dname};
  }

  Context outputContext(const Context& c, Tree* t) {
    auto [c1, ok] = escapeBody(c, t);
    if (!ok && c1.state != State::Error) {
      // Recursive: try again assuming it ends where the first pass ended.
      auto [c2, ok2] = escapeBody(c1, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != State::Error) {
      const Tree* saved = cur;
      // fail() works out the position within cur, so it must be the tree that owns the root node.
      cur = t;
      Context e = fail(t->root.get(), fmt::format("cannot compute output context for template {}", t->name));
      cur = saved;
      return e;
    }
    return c1;
  }

  std::pair<Context, bool> escapeBody(const Context& c, Tree* t) {
    // Assume the body ends where it starts, so that a recursive call takes
    // the cached answer instead of recurring forever.
    output[t->name] = c;
    const Tree* saved = cur;
    cur = t;
    // A body that did not reach itself may end in any context but an error. One that did relied on
    // the assumption, so it is accepted only if it really ends in c.
    auto r = conditionally(c, t->root.get(), [&](Analyser& e1, const Context& c1) {
      if (c1.state == State::Error) return false;
      if (!e1.called.contains(t->name)) return true;
      return c.eq(c1);
    });
    cur = saved;
    // The real result replaces the assumption. If the body was refused, the entry goes, so that
    // later calls do not pick up a wrong answer.
    if (r.second) output[t->name] = r.first;
    else output.erase(t->name);
    return r;
  }

  Context escapeText(Context c, Node* n) {
    std::string_view s = n->text;
    // In an attribute the text is decoded first, so &#123; counts as a '{' too, 123 being its
    // code.
    if (c.state == State::JsTmplLit) {
      // A '$' that ended the text before could make this '{' a substitution.
      if (c.delim == Delim::None ? s.starts_with('{') : unescapeHtml(s).starts_with('{')) {
        return fail(n, "'{' at the start of template text in a JS template literal");
      }
    }
    std::size_t i = 0;
    std::string b;
    bool edited = false;
    while (i != s.size()) {
      auto [c1, nread] = contextAfterText(c, s.substr(i));
      if (c1.state == State::Error) return fail(n, c1.err);
      std::size_t i1 = i + nread;
      if (isComment(c.state) && c.delim == Delim::None) {
        // Comments are dropped; a JS or CSS block comment still separates tokens.
        if (c.state == State::JsBlockCmt) {
          // JS treats a block comment that spans lines as a line end, which can finish a
          // statement, so a newline is left in its place.
          b += s.substr(i, i1 - i).find_first_of("\n\r") != std::string_view::npos ? "\n" : " ";
        } else if (c.state == State::CssBlockCmt) {
          b += ' ';
        }
        edited = true;
      } else {
        std::size_t end = i1;
        if (c.state != c1.state && isComment(c1.state) && c1.delim == Delim::None) {
          // The opener was read as part of this piece. For a// in a script the piece is 3 long and
          // the opener 2, so only the a is written.
          end = i1 - commentOpenerLength(c1.state, s.substr(i, i1 - i));
          edited = true;
        }
        if (auto err = writeText(c, s, i, end, b, edited); !err.empty()) return fail(n, err);
      }
      if (i1 == i && c1.eq(c)) return fail(n, "internal error: no progress in text");  // cannot happen
      c = c1;
      i = i1;
    }
    if (edited) textEdits[n] = std::move(b);
    return c;
  }

  // The one place that changes the trees; call it only once the analysis has succeeded. The copies
  // enter trees_ here, so later analyses find them by name.
  void commit() {
    for (auto& [n, e] : actionEdits) {
      n->escapers = e.escapers;
      n->jsValue = e.jsValue;
      n->elide = e.elide;
    }
    for (auto& [n, name] : templateEdits) n->text = name;
    for (auto& [n, text] : textEdits) n->text = text;
    for (auto& [name, t] : derived) trees_[name] = t;
    actionEdits.clear();
    templateEdits.clear();
    textEdits.clear();
    derived.clear();
  }
};
}  // namespace

std::map<std::string, Error, std::less<>> escapeAll(TreeMap& trees) {
  std::map<std::string, Error, std::less<>> errors;
  std::vector<std::string> names;
  // The names are collected first because commit() adds copies to trees, and those are not to be
  // visited as templates in their own right.
  for (const auto& [name, t] : trees) names.push_back(name);
  Analyser done(trees);
  for (const auto& name : names) {
    // A fresh analyser for each template: if it fails, its edits and outputs vanish with it and
    // the others are unaffected.
    Analyser e(trees);
    e.output = done.output;
    auto [c, dname] = e.escapeTree(Context{}, nullptr, name);
    if (c.state == State::Error) {
      errors.emplace(name, Error(c.err));
      continue;
    }
    if (c.state != State::Text) {
      errors.emplace(name, Error(fmt::format("template: {}: ends in a non-text context: {}", name, c.str())));
      continue;
    }
    e.commit();
    // Passed on only after the commit, so a cached output belongs to a tree that already has its
    // edits.
    for (auto& [k, v] : e.output) done.output[k] = v;
  }
  return errors;
}

}  // namespace platform::htmltemplate
