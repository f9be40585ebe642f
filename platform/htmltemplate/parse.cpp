/*
 * Turns one file's text into template trees: the top-level content, plus a separate tree for each
 * define or block. The text is lexed in full first, then a recursive-descent parser walks the
 * tokens with a single cursor. Bodies are read by itemList, which reports the end or else that
 * closed them, and expressions go down from pipeline through command and operand to term, which
 * returns to pipeline for parentheses. Variable scope, range depth and nesting depth are parser
 * state that the nested calls must restore. Errors travel as ParseFailure and become a positioned
 * Error in parseText.
 */
#include "platform/htmltemplate/parse.hpp"

#include <charconv>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"
#include "platform/htmltemplate/lex.hpp"

namespace platform::htmltemplate {
namespace {

using platform::core::Error;

const std::map<std::string_view, Builtin>& builtins() {
  static const std::map<std::string_view, Builtin> m = {
      {"and", Builtin::And},     {"or", Builtin::Or},           {"not", Builtin::Not},
      {"len", Builtin::Len},     {"index", Builtin::Index},     {"slice", Builtin::Slice},
      {"print", Builtin::Print}, {"printf", Builtin::Printf},   {"println", Builtin::Println},
      {"eq", Builtin::Eq},       {"ne", Builtin::Ne},           {"lt", Builtin::Lt},
      {"le", Builtin::Le},       {"gt", Builtin::Gt},           {"ge", Builtin::Ge},
      {"html", Builtin::Html},   {"js", Builtin::Js},           {"urlquery", Builtin::Urlquery},
      {"call", Builtin::Call},
  };
  return m;
}

// Eof has no text of its own to quote, and delimiters and spaces read better by name; other tokens
// are shown quoted with special characters escaped.
std::string describe(const Token& t) {
  switch (t.kind) {
    case Tok::Eof: return "EOF";
    case Tok::RightDelim: return "right delimiter";
    case Tok::LeftDelim: return "left delimiter";
    case Tok::Space: return "space";
    default: return fmt::format("{:?}", std::string(t.val));
  }
}

// Reads a Go-style quoted literal: "..." with escapes, `...` raw, 'c'.
std::string unquote(std::string_view q, std::size_t pos) {
  // Raw literals lose only their back quotes; backslashes inside them stay as they are.
  if (q.front() == '`') return std::string(q.substr(1, q.size() - 2));
  std::string out;
  // Appends a code point as UTF-8. For 0xE9 the two-byte branch gives 0xC3 (0xC0 | 3) and 0xA9
  // (0x80 | 0x29).
  auto appendRune = [&out](std::uint32_t r) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  };
  // Starts after the opening quote and stops before the closing one. The lexer has already made
  // sure that a backslash is followed by another byte inside the literal.
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    char c = q[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = q[++i];
    // Reads exactly n hex digits after position i. from_chars may stop early, so the end pointer
    // is compared as well: "\x4g" is rejected instead of being read as 4.
    auto hex = [&](int n) {
      std::uint32_t v = 0;
      if (i + n >= q.size()) throw ParseFailure{pos, "invalid escape in quoted string"};
      auto r = std::from_chars(q.data() + i + 1, q.data() + i + 1 + n, v, 16);
      if (r.ptr != q.data() + i + 1 + n) throw ParseFailure{pos, "invalid escape in quoted string"};
      i += n;
      return v;
    };
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '\\': case '"': case '\'': out += e; break;
      case 'x': out += static_cast<char>(hex(2)); break;
      case 'u': appendRune(hex(4)); break;
      case 'U': appendRune(hex(8)); break;
      default: throw ParseFailure{pos, "invalid escape in quoted string"};
    }
  }
  return out;
}

// Meant for a single run. It borrows the name and the helper test from the caller, so both must
// outlive it, but it shares ownership of the source because the trees keep using that.
class Parser {
 public:
  Parser(std::string_view name, std::shared_ptr<const std::string> src,
         const std::function<bool(std::string_view)>& hasHelper)
      : name_(name), src_(std::move(src)), hasHelper_(hasHelper) {
    // Lexing happens in the constructor, so construction can throw ParseFailure too. The tokens
    // point into *src_, which must be set before this and never change.
    toks_ = lex(*src_);
  }

  // Parses the top level and returns its tree first, followed by the named trees in the order they
  // were added.
  std::vector<std::shared_ptr<Tree>> run() {
    auto top = newTree(std::string(name_));
    vars_ = {"$"};
    top->root = std::make_unique<Node>(NodeKind::List, 0);
    while (peek().kind != Tok::Eof) {
      // A define is looked for here, before textOrAction, because this is the one place where it
      // is allowed; a nested one reaches action and fails there.
      if (peek().kind == Tok::LeftDelim && peekAfterDelim() == Tok::Define) {
        next();
        nextNonSpace();
        parseDefinition();
        continue;
      }
      auto n = textOrAction();
      // Nothing is open at the top level, so an end or else here has no partner.
      if (n.stop != Stop::None) fail(n.pos, fmt::format("unexpected {{{{{}}}}}", n.stop == Stop::End ? "end" : "else"));
      // A comment gives a null node with no stop, which is skipped.
      if (n.node) top->root->items.push_back(std::move(n.node));
    }
    // defined_ is sorted by name, so order_ supplies the sequence. A tree is added once its body
    // is complete, which puts a block inside a define ahead of that define.
    std::vector<std::shared_ptr<Tree>> out{top};
    for (auto& name : order_) out.push_back(defined_[name]);
    return out;
  }

 private:
  // Tells the caller how a body ended. An end or else is passed up this way instead of as a node,
  // since only the construct that opened the body knows which of them it accepts.
  enum class Stop { None, End, Else };
  struct Item {
    std::unique_ptr<Node> node;
    Stop stop = Stop::None;
    std::size_t pos = 0;
  };

  // The root is left null for the caller to fill. All trees of a file share one source string, so
  // positions can be worked out after the parser is gone.
  std::shared_ptr<Tree> newTree(std::string name) {
    auto t = std::make_shared<Tree>();
    t->name = std::move(name);
    t->parseName = std::string(name_);
    t->source = src_;
    return t;
  }

  [[noreturn]] void fail(std::size_t pos, std::string msg) { throw ParseFailure{pos, std::move(msg)}; }
  const Token& peek() const { return toks_[i_]; }
  // Never moves past the final Eof, so peek stays in range. The returned reference remains valid
  // because toks_ is not changed after construction.
  const Token& next() { return toks_[i_ < toks_.size() - 1 ? i_++ : i_]; }
  // Undoes one step of next. After nextNonSpace it returns to the token itself, not to the spaces
  // skipped before it.
  void backup() { --i_; }
  const Token& nextNonSpace() {
    while (peek().kind == Tok::Space) next();
    return next();
  }
  const Token& peekNonSpace() {
    while (peek().kind == Tok::Space) next();
    return peek();
  }
  // Looks past the left delimiter under the cursor without consuming anything. The loop ends at
  // the latest on Eof, which is not a space.
  Tok peekAfterDelim() const {
    std::size_t j = i_ + 1;
    while (toks_[j].kind == Tok::Space) ++j;
    return toks_[j].kind;
  }
  const Token& expect(Tok k, std::string_view context) {
    const Token& t = nextNonSpace();
    if (t.kind != k) unexpected(t, context);
    return t;
  }
  [[noreturn]] void unexpected(const Token& t, std::string_view context) {
    fail(t.pos, fmt::format("unexpected {} in {}", describe(t), context));
  }

  // {{define "name"}} ... {{end}}, the opening "{{define" already read.
  void parseDefinition() {
    const Token& nameTok = nextNonSpace();
    if (nameTok.kind != Tok::String && nameTok.kind != Tok::RawString) unexpected(nameTok, "define clause");
    std::string name = unquote(nameTok.val, nameTok.pos);
    expect(Tok::RightDelim, "define clause");
    // A definition is a template of its own: its body sees "$" and no variable of the surrounding
    // text. The outer scope is put back afterwards.
    auto saved = vars_;
    vars_ = {"$"};
    auto t = newTree(name);
    auto [list, stop] = itemList(nameTok.pos);
    if (stop.stop != Stop::End) fail(stop.pos, "unexpected {{else}} in define clause");
    t->root = std::move(list);
    vars_ = std::move(saved);
    add(std::move(t), nameTok.pos);
  }

  // Registers a named tree. A blank one never displaces an earlier definition, a non-blank one may
  // replace a blank one and keeps its place in order_, and two non-blank ones are an error.
  void add(std::shared_ptr<Tree> t, std::size_t pos) {
    auto it = defined_.find(t->name);
    if (it == defined_.end()) {
      order_.push_back(t->name);
      // std::move is only a cast here, so t still holds the tree while its name is read as the
      // key; the transfer happens in the assignment.
      defined_[t->name] = std::move(t);
      return;
    }
    if (isEmptyTree(t->root.get())) return;
    if (!isEmptyTree(it->second->root.get())) fail(pos, fmt::format("multiple definition of template {:?}", t->name));
    it->second = std::move(t);
  }

  // Collects nodes until an end or else and returns that stop with the list, leaving the caller to
  // accept or refuse it. Running out of input is an error, as every caller has a construct open.
  std::pair<std::unique_ptr<Node>, Item> itemList(std::size_t pos) {
    auto list = std::make_unique<Node>(NodeKind::List, pos);
    for (;;) {
      if (peekNonSpace().kind == Tok::Eof) fail(peek().pos, "unexpected EOF");
      auto n = textOrAction();
      if (n.stop != Stop::None) return {std::move(list), std::move(n)};
      if (n.node) list->items.push_back(std::move(n.node));
    }
  }

  Item textOrAction() {
    const Token& t = next();
    switch (t.kind) {
      case Tok::Text: {
        auto n = std::make_unique<Node>(NodeKind::Text, t.pos);
        n->text = std::string(t.val);
        return {std::move(n)};
      }
      case Tok::LeftDelim: {
        // The lexer emits Comment only straight after the left delimiter, so one look ahead is
        // enough. The empty Item tells callers to add nothing.
        if (peek().kind == Tok::Comment) {
          next();
          expect(Tok::RightDelim, "comment");
          return {};
        }
        return action();
      }
      default: unexpected(t, "input");
    }
  }

  Item action() {
    const Token& t = nextNonSpace();
    switch (t.kind) {
      case Tok::Block: return {blockControl(t.pos)};
      case Tok::Break:
      case Tok::Continue: {
        // rangeDepth_ counts the range bodies open in the current template, so this catches a
        // stray break or continue at parse time.
        if (rangeDepth_ == 0) fail(t.pos, fmt::format("{{{{{}}}}} outside {{{{range}}}}", t.val));
        expect(Tok::RightDelim, t.val);
        return {std::make_unique<Node>(t.kind == Tok::Break ? NodeKind::Break : NodeKind::Continue, t.pos)};
      }
      case Tok::Else: {
        Tok k = peekNonSpace().kind;
        // For "{{else if x}}" the cursor is left before "if", so that control can carry on from
        // that keyword; a plain "{{else}}" is consumed whole.
        if (k != Tok::If && k != Tok::With) expect(Tok::RightDelim, "else");
        return {nullptr, Stop::Else, t.pos};
      }
      case Tok::End:
        expect(Tok::RightDelim, "end");
        return {nullptr, Stop::End, t.pos};
      case Tok::If: return {control(NodeKind::If, "if", t.pos)};
      case Tok::Range: return {control(NodeKind::Range, "range", t.pos)};
      case Tok::With: return {control(NodeKind::With, "with", t.pos)};
      case Tok::Template: return {templateControl(t.pos)};
      case Tok::Define: fail(t.pos, "unexpected {{define}}: define is allowed only at top level");
      default: break;
    }
    // No keyword matched, so the token is the first of a pipeline and must be handed back before
    // pipeline reads it.
    backup();
    auto n = std::make_unique<Node>(NodeKind::Action, t.pos);
    n->pipe = pipeline("command", Tok::RightDelim);
    n->end = n->pipe->end;
    return {std::move(n)};
  }

  // Keeps hostile input from exhausting the stack of the parser, the
  // escaper or the executor, which all recurse over the tree.
  struct Nest {
    // Counts a level for as long as it lives, so each way out of a function lowers the count
    // again. Controls, blocks and pipelines all count: "{{if (x)}}" reaches three, for the if, its
    // pipeline and the parentheses.
    Parser& p;
    Nest(Parser& parser, std::size_t pos) : p(parser) {
      if (++p.depth_ > kMaxNesting) p.fail(pos, "template nested too deeply");
    }
    ~Nest() { --p.depth_; }
  };
  // 200 open levels are accepted; opening the 201st fails.
  static constexpr int kMaxNesting = 200;

  // Parses an if, range or with from after its keyword through its closing end, including the else
  // part.
  std::unique_ptr<Node> control(NodeKind kind, std::string_view context, std::size_t pos) {
    Nest nest(*this, pos);
    // Variables declared in the header or the bodies are visible until the construct ends, then
    // cut off by the resize below.
    std::size_t varMark = vars_.size();
    auto n = std::make_unique<Node>(kind, pos);
    n->pipe = pipeline(context, Tok::RightDelim);
    n->end = n->pipe->end;
    // Raised for the main body only. In the else part of a range the depth is back to its outer
    // value, so a break there needs another range around it.
    if (kind == NodeKind::Range) ++rangeDepth_;
    auto [list, stop] = itemList(pos);
    if (kind == NodeKind::Range) --rangeDepth_;
    n->list = std::move(list);
    if (stop.stop == Stop::Else) {
      Tok k = peekNonSpace().kind;
      // "{{if a}}x{{else if b}}y{{end}}" becomes an if whose else list holds a second if. The
      // inner call consumes the shared end, so no other end is read here.
      if ((kind == NodeKind::If && k == Tok::If) || (kind == NodeKind::With && k == Tok::With)) {
        const Token& kw = next();
        n->elseList = std::make_unique<Node>(NodeKind::List, kw.pos);
        n->elseList->items.push_back(control(kind, context, kw.pos));
      } else {
        // An else may only continue with the same kind of construct; "else with" after an if, or
        // either form after a range, is refused.
        if (k == Tok::If || k == Tok::With) unexpected(peek(), "else");
        auto [elseList, stop2] = itemList(stop.pos);
        // A body closed by a second else is an error, since one else has already been used.
        if (stop2.stop != Stop::End) fail(stop2.pos, "expected end; found {{else}}");
        n->elseList = std::move(elseList);
      }
    }
    vars_.resize(varMark);
    return n;
  }

  std::unique_ptr<Node> templateControl(std::size_t pos) {
    const Token& t = nextNonSpace();
    if (t.kind != Tok::String && t.kind != Tok::RawString) unexpected(t, "template clause");
    auto n = std::make_unique<Node>(NodeKind::Template, pos);
    n->text = unquote(t.val, t.pos);
    // The argument is optional, and pipe stays null when it is absent. In that case the right
    // delimiter must be consumed here, as pipeline would otherwise have done it.
    if (peekNonSpace().kind != Tok::RightDelim) n->pipe = pipeline("template clause", Tok::RightDelim);
    else next();
    return n;
  }

  // {{block "name" pipeline}} body {{end}}: a definition plus a call.
  std::unique_ptr<Node> blockControl(std::size_t pos) {
    Nest nest(*this, pos);
    const Token& t = nextNonSpace();
    if (t.kind != Tok::String && t.kind != Tok::RawString) unexpected(t, "block clause");
    auto n = std::make_unique<Node>(NodeKind::Template, pos);
    n->text = unquote(t.val, t.pos);
    // Parsed before the scope is swapped, because the argument belongs to the calling template and
    // may use its variables.
    n->pipe = pipeline("block clause", Tok::RightDelim);
    auto saved = vars_;
    int savedRange = rangeDepth_;
    vars_ = {"$"};
    // The body becomes a separate template, so a break inside it cannot refer to a range around
    // the block.
    rangeDepth_ = 0;
    auto tree = newTree(n->text);
    auto [list, stop] = itemList(pos);
    if (stop.stop != Stop::End) fail(stop.pos, "unexpected {{else}} in block clause");
    tree->root = std::move(list);
    vars_ = std::move(saved);
    rangeDepth_ = savedRange;
    add(std::move(tree), t.pos);
    // The caller places just the call in its tree; the body itself was registered through add.
    return n;
  }

  // Reads optional declarations, then commands separated by pipes, and consumes the end token.
  // Declared names stay in vars_ after it returns, for whoever owns the scope to remove.
  std::unique_ptr<Node> pipeline(std::string_view context, Tok end) {
    Nest nest(*this, peek().pos);
    auto pipe = std::make_unique<Node>(NodeKind::Pipe, peekNonSpace().pos);
    // Declarations: "$x :=", "$x =", "$i, $v :=", "$i, $v =".
    const std::size_t outerVars = vars_.size();
    for (;;) {
      if (peekNonSpace().kind != Tok::Variable) break;
      // A leading variable may be a declaration or simply an operand, which shows only at the
      // token after it. The saved cursor lets the second case start over.
      std::size_t mark = i_;
      const Token& v = next();
      const Token& after = peekNonSpace();
      if (after.kind == Tok::Declare || after.kind == Tok::Assign) {
        next();
        pipe->isAssign = after.kind == Tok::Assign;
        pipe->decl.emplace_back(v.val);
        if (pipe->isAssign) {
          // Assignment sets variables of the enclosing scopes; each must exist.
          auto outer = vars_.begin() + static_cast<std::ptrdiff_t>(outerVars);
          for (const auto& name : pipe->decl) {
            // The search stops at outer because in "$i, $v =" the name $i was pushed at the comma
            // and would otherwise count as its own earlier declaration.
            if (std::find(vars_.begin(), outer, name) == outer) {
              fail(v.pos, fmt::format("undefined variable {:?}", name));
            }
          }
        }
        vars_.emplace_back(v.val);
        break;
      }
      if (after.kind == Tok::Comma) {
        next();
        pipe->decl.emplace_back(v.val);
        vars_.emplace_back(v.val);
        // Two names are allowed in a range only. The size is tested after the push, so "$a, $b,"
        // fails at its second comma.
        if (context != "range" || pipe->decl.size() >= 2) fail(after.pos, fmt::format("too many declarations in {}", context));
        if (peekNonSpace().kind != Tok::Variable) fail(peek().pos, "range can only initialize variables");
        continue;
      }
      // Not a declaration: rewind so that command reads the variable as an operand.
      i_ = mark;
      break;
    }
    for (;;) {
      const Token& t = nextNonSpace();
      // command consumes a pipe sign but leaves a closing token in place, so the end of the
      // pipeline is seen here.
      if (t.kind == end) {
        if (pipe->items.empty()) fail(t.pos, fmt::format("missing value for {}", context));
        // The offset of the closing token, so the source between pos and end can be quoted without
        // the delimiter.
        pipe->end = t.pos;
        return pipe;
      }
      switch (t.kind) {
        case Tok::Bool: case Tok::Char: case Tok::Dot: case Tok::Field: case Tok::Identifier:
        case Tok::Number: case Tok::Nil: case Tok::RawString: case Tok::String: case Tok::Variable:
        case Tok::LeftParen:
          backup();
          pipe->items.push_back(command());
          break;
        default: unexpected(t, context);
      }
    }
  }

  // Collects operands separated by spaces, such as a function and its arguments. It swallows a
  // following pipe sign but gives back a closing delimiter or parenthesis, which pipeline checks.
  std::unique_ptr<Node> command() {
    auto cmd = std::make_unique<Node>(NodeKind::Command, peekNonSpace().pos);
    for (;;) {
      peekNonSpace();
      // operand returns null when a space is followed by a pipe or a closing token, as in "{{x
      // }}"; the token is then judged below.
      if (auto op = operand()) cmd->items.push_back(std::move(op));
      const Token& t = next();
      if (t.kind == Tok::Space) continue;
      if (t.kind == Tok::RightDelim || t.kind == Tok::RightParen) {
        backup();
      } else if (t.kind != Tok::Pipe) {
        // Operands must be separated by space, so .a"b" fails here.
        unexpected(t, "operand");
      }
      cmd->end = t.pos;
      break;
    }
    if (cmd->items.empty()) fail(cmd->pos, "empty command");
    return cmd;
  }

  // Joins field tokens that directly follow a term. It uses peek and not peekNonSpace because
  // space matters: ".a.b" is one path, ".a .b" is two arguments.
  std::unique_ptr<Node> operand() {
    auto n = term();
    if (!n || peek().kind != Tok::Field) return n;
    std::vector<std::string> fields;
    while (peek().kind == Tok::Field) fields.emplace_back(next().val.substr(1));
    switch (n->kind) {
      case NodeKind::Field:
      case NodeKind::Variable:
        // Fields and variables extend their own path, so "$x.y" holds "$x" and "y"; the variable
        // keeps its "$" while fields lose their dot.
        for (auto& f : fields) n->idents.push_back(std::move(f));
        return n;
      case NodeKind::Bool: case NodeKind::String: case NodeKind::Number: case NodeKind::Nil: case NodeKind::Dot:
        fail(n->pos, "unexpected . after term");
      // Parentheses and function names have no path of their own, so "(f x).y" is wrapped in a
      // Chain with the pipeline as its operand.
      default: {
        auto chain = std::make_unique<Node>(NodeKind::Chain, n->pos);
        chain->idents = std::move(fields);
        chain->pipe = std::move(n);
        return chain;
      }
    }
  }

  // Reads one term without any fields after it, or returns null with the token put back if none
  // starts here.
  std::unique_ptr<Node> term() {
    const Token& t = nextNonSpace();
    switch (t.kind) {
      case Tok::Identifier: {
        auto n = std::make_unique<Node>(NodeKind::Identifier, t.pos);
        n->text = std::string(t.val);
        if (auto it = builtins().find(t.val); it != builtins().end()) n->builtin = it->second;
        // hasHelper_ may be an empty std::function, and calling that would throw, hence the test
        // first.
        if (hasHelper_ && hasHelper_(t.val)) n->builtin = Builtin::Helper;  // helpers shadow builtins
        if (n->builtin == Builtin::None) fail(t.pos, fmt::format("function {:?} not defined", n->text));
        return n;
      }
      case Tok::Dot: return std::make_unique<Node>(NodeKind::Dot, t.pos);
      case Tok::Nil: return std::make_unique<Node>(NodeKind::Nil, t.pos);
      case Tok::Variable: {
        std::string_view name = t.val;
        // Checks the name at parse time against the variables now in scope; "$" is always among
        // them.
        if (std::find(vars_.begin(), vars_.end(), name) == vars_.end()) {
          fail(t.pos, fmt::format("undefined variable {:?}", std::string(name)));
        }
        auto n = std::make_unique<Node>(NodeKind::Variable, t.pos);
        n->idents.emplace_back(name);
        return n;
      }
      case Tok::Field: {
        auto n = std::make_unique<Node>(NodeKind::Field, t.pos);
        n->idents.emplace_back(t.val.substr(1));
        return n;
      }
      case Tok::Bool: {
        auto n = std::make_unique<Node>(NodeKind::Bool, t.pos);
        n->boolVal = t.val == "true";
        return n;
      }
      case Tok::Char: {
        std::string s = unquote(t.val, t.pos);
        auto n = std::make_unique<Node>(NodeKind::Number, t.pos);
        n->isInt = true;
        // A character constant is its code point.
        std::uint32_t r = static_cast<unsigned char>(s.empty() ? 0 : s[0]);
        // Decodes the first UTF-8 sequence. For 0xC3 0xA9 the length is 2, the mask 0x1F leaves 3,
        // and (3 << 6) | 0x29 gives 0xE9. A lone high byte, as from '\xff', keeps its byte value.
        if (r >= 0x80 && s.size() > 1) {
          int len = r >= 0xF0 ? 4 : r >= 0xE0 ? 3 : 2;
          r &= (0x7F >> len);
          for (int k = 1; k < len && k < static_cast<int>(s.size()); ++k) r = (r << 6) | (s[k] & 0x3F);
        }
        n->intVal = r;
        n->floatVal = r;
        return n;
      }
      case Tok::Number: return number(t);
      case Tok::LeftParen: {
        auto p = pipeline("parenthesized pipeline", Tok::RightParen);
        // Moves the position back to the opening parenthesis, so errors point at the whole group.
        p->pos = t.pos;
        return p;
      }
      case Tok::String:
      case Tok::RawString: {
        auto n = std::make_unique<Node>(NodeKind::String, t.pos);
        n->text = unquote(t.val, t.pos);
        return n;
      }
      default: backup(); return nullptr;
    }
  }

  // Number literals in every form of the language: decimal, 0x, 0o, 0b and
  // legacy 0-prefixed octal integers; decimal and hexadecimal ("0x1p-2")
  // floats; '_' between digits or after a base prefix.
  std::unique_ptr<Node> number(const Token& t) {
    auto n = std::make_unique<Node>(NodeKind::Number, t.pos);
    auto bad = [&] { fail(t.pos, fmt::format("bad number syntax: {:?}", std::string(t.val))); };
    std::string_view text = t.val;
    // The sign is taken off first, so the prefix tests see the leading digit and the magnitude can
    // be read as unsigned.
    bool neg = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
      neg = text[0] == '-';
      text.remove_prefix(1);
    }
    if (text.empty() || !(isDigit(text[0]) || (text[0] == '.' && text.size() > 1 && isDigit(text[1])))) bad();
    // Checked on the text as written, because the next step removes the underscores that
    // from_chars would not accept.
    if (!underscoresOk(text)) bad();
    std::string s;
    for (char c : text) if (c != '_') s += c;
    int base = 10;
    std::size_t prefix = 0;
    if (s.size() > 1 && s[0] == '0') {
      // Setting bit 0x20 turns an upper-case letter into lower case, so "0X" and "0x" are treated
      // alike.
      char k = static_cast<char>(s[1] | 0x20);
      if (k == 'x') base = 16, prefix = 2;
      else if (k == 'o') base = 8, prefix = 2;
      else if (k == 'b') base = 2, prefix = 2;
      else if (isDigit(s[1])) base = 8, prefix = 1;  // legacy octal, unless it proves a float
    }
    std::string_view digits = std::string_view(s).substr(prefix);
    std::uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    // An integer must use up all the digits. "0755" is read in base 8 as 493, while "1.5" stops at
    // the dot and goes on to the float attempt.
    if (!digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      // The negative range reaches one further than the positive: -9223372036854775808 is
      // accepted, 9223372036854775808 is not.
      if (u > static_cast<std::uint64_t>(INT64_MAX) + (neg ? 1 : 0)) {
        fail(t.pos, fmt::format("integer overflow: {:?}", std::string(t.val)));
      }
      n->isInt = true;
      // Negated as unsigned, because the magnitude of the smallest int64 does not fit in a signed
      // value.
      n->intVal = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
      n->floatVal = static_cast<double>(n->intVal);
      return n;
    }
    double d = 0;
    // Uses the whole text, not digits, so "01.5", first taken for octal, is read as decimal 1.5.
    std::string_view f = s;
    auto format = std::chars_format::general;
    if (base == 16) {
      // A hexadecimal float needs its binary exponent.
      if (s.find_first_of("pP") == std::string::npos) bad();
      // from_chars does not accept "0x" in its hex format. With the prefix gone, "1p-2" gives
      // 0.25.
      f.remove_prefix(2);
      format = std::chars_format::hex;
    } else if (base != 10 && base != 8) {
      bad();
    } else if (base == 8 && s.find_first_of(".eE") == std::string::npos) {
      bad();  // "09" is neither octal nor a float
    }
    auto rf = std::from_chars(f.data(), f.data() + f.size(), d, format);
    // Leftover characters and values outside the range of double are both refused.
    if (rf.ec != std::errc() || rf.ptr != f.data() + f.size()) bad();
    n->floatVal = neg ? -d : d;
    return n;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // '_' may only stand between two digits or between a base prefix and a
  // digit (the leading 0 of a legacy octal counts as a prefix).
  static bool underscoresOk(std::string_view s) {
    // saw holds the class of the previous character: '^' for the start, '0' for a digit or base
    // prefix, '_' for an underscore, '!' for anything else. "1_000" and "0x_1" pass; "1__0", "1_"
    // and "1_.5" fail.
    bool hex = s.size() > 1 && s[0] == '0' && (s[1] | 0x20) == 'x';
    std::size_t i = 0;
    char saw = '^';
    if (s.size() > 1 && s[0] == '0' && std::string_view("xob").find(static_cast<char>(s[1] | 0x20)) != std::string_view::npos) {
      i = 2;
      saw = '0';
    }
    for (; i < s.size(); ++i) {
      char c = s[i];
      // Letters count as digits only after "0x", so the underscore in "1_e3" is rejected.
      if (isDigit(c) || (hex && platform::core::isAsciiHexDigit(c))) {
        saw = '0';
      } else if (c == '_') {
        if (saw != '0') return false;
        saw = '_';
      } else {
        if (saw == '_') return false;
        saw = '!';
      }
    }
    return saw != '_';
  }

  std::string_view name_;
  std::shared_ptr<const std::string> src_;
  const std::function<bool(std::string_view)>& hasHelper_;
  std::vector<Token> toks_;
  std::size_t i_ = 0;
  // Names in scope, innermost last. Scopes end by cutting the vector back or restoring a saved
  // copy.
  std::vector<std::string> vars_;
  int rangeDepth_ = 0;
  int depth_ = 0;
  std::map<std::string, std::shared_ptr<Tree>> defined_;
  std::vector<std::string> order_;
};

}  // namespace

// Parses one file, turning whatever is thrown on the way into an Error.
platform::core::Result<std::vector<std::shared_ptr<Tree>>> parseText(
    std::string_view name, std::string text, const std::function<bool(std::string_view)>& hasHelper) {
  // The source is shared so that it outlives the parser: the trees need it for later errors, and
  // the handler below needs it when parsing fails.
  auto src = std::make_shared<const std::string>(std::move(text));
  try {
    Parser p(name, src, hasHelper);
    return p.run();
  } catch (const ParseFailure& f) {
    // A temporary tree that only lends position its name and source, as a failed parse leaves none
    // to use.
    Tree t;
    t.parseName = std::string(name);
    t.source = src;
    return platform::core::fail(fmt::format("template: {}: {}", position(t, f.pos), f.msg));
  } catch (const std::exception& e) {
    return platform::core::fail(fmt::format("template: {}: {}", name, e.what()));
  }
}

}  // namespace platform::htmltemplate
