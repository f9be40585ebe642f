/*
 * Prints values, tests their truth and runs the built-in template helpers. callBuiltin is the way
 * in for helper calls: it checks argument counts, then works inline or passes the argument span to
 * index, slice, sprint, sprintf or compare. Text output goes through appendValue, which calls
 * itself for nested values. Nothing is kept between calls. Most misuse comes back as a failed
 * Result, while printf writes mistakes into its output as %!... markers.
 */
#include "platform/htmltemplate/funcs.hpp"

#include <charconv>
#include <string_view>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "platform/htmltemplate/escapers.hpp"

namespace platform::htmltemplate {

using platform::core::Error;
using platform::core::Result;
using platform::core::Value;
using Kind = Value::Kind;
using Args = std::span<const Value* const>;

namespace {

// Formats once in scientific form just to learn the decimal exponent, then picks the layout:
// 1500000 gives "1.5e+06", exponent 6, and stays that way, while 0.25 gives "2.5e-01", exponent
// -1, and is printed again as "0.25". NaN and infinities leave first because to_chars spells them
// differently.
void appendDouble(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Shortest round-trip digits of a double need far less than 64 characters in scientific form,
  // and in fixed form too for the exponents -4 to 5 let through below, so the conversion results
  // are not checked.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  std::string_view expText = sci.substr(sci.find('e') + 1);
  // from_chars does not accept a leading plus. Left in place, it would keep exp at 0 and send
  // large numbers to the fixed form.
  if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
  int exp = 0;
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);
  // Shortest digits; exponent form below 1e-4 and from 1e6 on, as Go's %v.
  if (exp < -4 || exp >= 6) {
    out.append(sci);
    return;
  }
  // This overwrites buf, which sci and expText still view, so neither may be read from here on.
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr - buf);
}

}  // namespace

// Appends to out without clearing it, which lets nested values write into the same string.
// Elements are separated by one blank and text is not quoted, so a list of 1 and "a b" prints as
// "[1 a b]". The accessors are dereferenced unchecked because the case label has already fixed the
// kind. The switch has no default: a kind without a case would print nothing.
void appendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "<nil>"; return;
    case Kind::Bool: out += *v.asBool() ? "true" : "false"; return;
    case Kind::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, *v.asInt());
      out.append(buf, r.ptr - buf);
      return;
    }
    case Kind::Double: appendDouble(out, *v.asDouble()); return;
    case Kind::Text: out += *v.asText(); return;
    case Kind::Bytes: out += v.asBytes()->data; return;
    case Kind::DateTime: out += v.asDateTime()->toString(); return;
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.asList()) {
        if (!first) out += ' ';
        first = false;
        appendValue(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : *v.asMap()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        appendValue(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Func: out += "func"; return;
    case Kind::Record: {
      // Printed as the map of the same fields would be.
      const auto& rec = *v.asRecord();
      out += "map[";
      bool first = true;
      // sorted() supplies positions that index both names() and values(), so the two must stay
      // parallel.
      for (std::size_t i : rec.shape().sorted()) {
        if (!first) out += ' ';
        first = false;
        out += rec.shape().names()[i];
        out += ':';
        appendValue(out, rec.values()[i]);
      }
      out += ']';
      return;
    }
  }
}

std::string printValue(const Value& v) {
  std::string s;
  appendValue(s, v);
  return s;
}

// Zero numbers, empty containers and null are false. Text counts by length alone, so "0" and
// "false" are true, and NaN is true because it differs from 0.
bool truth(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return *v.asBool();
    case Kind::Int: return *v.asInt() != 0;
    case Kind::Double: return *v.asDouble() != 0;
    case Kind::Text: return !v.asText()->empty();
    case Kind::Bytes: return !v.asBytes()->data.empty();
    case Kind::DateTime: return true;
    case Kind::List: return !v.asList()->empty();
    case Kind::Map: return !v.asMap()->empty();
    case Kind::Func: return static_cast<bool>(*v.asFunc());
    case Kind::Record: return v.asRecord()->shape().size() != 0;
  }
  return false;
}

namespace {

// want is text rather than a number so that it can carry a range such as "1 to 4".
Error argCount(std::string_view fn, std::string_view want, std::size_t got) {
  return Error(fmt::format("wrong number of args for {}: want {} got {}", fn, want, got));
}

bool isNumber(const Value& v) { return v.kind() == Kind::Int || v.kind() == Kind::Double; }
// Call only after isNumber has accepted the value; for other kinds the double is dereferenced
// without being there.
double asNumber(const Value& v) { return v.asInt() ? static_cast<double>(*v.asInt()) : *v.asDouble(); }

// -1, 0, 1 for ordered comparisons; 2 for "equal kinds but unordered".
Result<int> compare(const Value& a, const Value& b, bool forEq) {
  // Integers are compared as integers, since a detour through double would merge neighbours above
  // 2^53. When a is not smaller, the bool of the second test becomes the result: 3 and 3 give 0, 4
  // and 3 give 1.
  if (a.kind() == Kind::Int && b.kind() == Kind::Int) return *a.asInt() < *b.asInt() ? -1 : *a.asInt() > *b.asInt();
  // Integers and floats are different kinds: "eq 2 2.0" is an error.
  if (isNumber(a) && isNumber(b) && a.kind() == b.kind()) {
    // Only two doubles get here, as integer pairs have returned above. NaN fails all three tests
    // and yields 2, the unordered result.
    double x = asNumber(a), y = asNumber(b);
    return x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
  }
  if (a.kind() != b.kind()) {
    // Equality with null has an answer, "not equal", whatever the other kind is. Ordering against
    // null is an error like other mixed kinds.
    if (forEq && (a.isNull() || b.isNull())) return 2;
    return platform::core::fail("incompatible types for comparison");
  }
  switch (a.kind()) {
    case Kind::Text: {
      int c = a.asText()->compare(*b.asText());
      // compare() promises only a sign, so it is reduced to -1, 0 or 1; a raw 2 would be taken for
      // unordered.
      return c < 0 ? -1 : c > 0;
    }
    case Kind::DateTime: {
      auto x = a.asDateTime()->instant(), y = b.asDateTime()->instant();
      return x < y ? -1 : x > y;
    }
    case Kind::Bool:
      if (forEq) return *a.asBool() == *b.asBool() ? 0 : 2;
      break;
    case Kind::Null:
      if (forEq) return 0;
      break;
    case Kind::Bytes:
      if (forEq) return a == b ? 0 : 2;
      break;
    default:
      if (forEq) return platform::core::fail(fmt::format("non-comparable type {}", a.typeName()));
  }
  // Reached when an order is asked of kinds that have none, for example lt on two booleans or two
  // lists.
  return platform::core::fail("invalid type for comparison");
}

// Descends one level per argument: with a map m, index m "a" 1 looks up "a" and then takes element
// 1 of what it found. With no keys the container itself is returned.
Result<Value> index(Args args) {
  if (args.empty()) return platform::core::fail(argCount("index", "at least 1", 0));
  Value cur = *args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const Value& k = *args[i];
    if (const auto* l = cur.asList()) {
      if (!k.asInt()) return platform::core::fail(fmt::format("cannot index slice/array with type {}", k.typeName()));
      std::int64_t x = *k.asInt();
      if (x < 0 || static_cast<std::size_t>(x) >= l->size()) return platform::core::fail(fmt::format("error calling index: index out of range: {}", x));
      // The element may live inside cur, so it is copied out first; assigning it straight to cur
      // could release the container while the element is being read.
      Value next = (*l)[x];
      cur = std::move(next);
    } else if (cur.asMap() || cur.asRecord()) {
      if (!k.asText()) return platform::core::fail(fmt::format("value has type {}; should be string", k.typeName()));
      const Value* f = cur.find(*k.asText());
      // An absent key gives null, not an error. A further key then fails in the next round with
      // "index of untyped nil".
      Value next = f ? *f : Value();
      cur = std::move(next);
    } else if (const auto* t = cur.asText()) {
      if (!k.asInt()) return platform::core::fail(fmt::format("cannot index string with type {}", k.typeName()));
      std::int64_t x = *k.asInt();
      if (x < 0 || static_cast<std::size_t>(x) >= t->size()) return platform::core::fail(fmt::format("error calling index: index out of range: {}", x));
      // Text is indexed by byte and gives a number from 0 to 255. Going through unsigned char
      // keeps bytes above 127 from turning negative.
      cur = Value(static_cast<std::int64_t>(static_cast<unsigned char>((*t)[x])));
    } else if (cur.isNull()) {
      return platform::core::fail("index of untyped nil");
    } else {
      return platform::core::fail(fmt::format("can't index item of type {}", cur.typeName()));
    }
  }
  return cur;
}

Result<Value> slice(Args args) {
  if (args.empty() || args.size() > 4) return platform::core::fail(argCount("slice", "1 to 4", args.size()));
  const Value& v = *args[0];
  std::size_t len;
  if (v.asText()) len = v.asText()->size();
  else if (v.asList()) len = v.asList()->size();
  else return platform::core::fail(fmt::format("can't slice item of type {}", v.typeName()));
  if (v.asText() && args.size() == 4) return platform::core::fail("cannot 3-index slice a string");
  // Low bound, high bound and limit, with the defaults for those left out. Slicing "hello" with 1
  // and 3 makes this {1, 3, 5} and returns "el".
  std::size_t idx[3] = {0, len, len};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i]->asInt()) return platform::core::fail(fmt::format("cannot index slice with type {}", args[i]->typeName()));
    std::int64_t x = *args[i]->asInt();
    // A bound equal to len is allowed, which makes an empty slice at the end possible.
    if (x < 0 || static_cast<std::size_t>(x) > len) return platform::core::fail(fmt::format("index out of range: {}", x));
    idx[i - 1] = static_cast<std::size_t>(x);
  }
  // With each bound already within len, this order check ensures that the lengths and iterators
  // below stay in range. The limit is only checked; it does not change the resulting list.
  if (idx[0] > idx[1] || idx[1] > idx[2]) return platform::core::fail(fmt::format("invalid slice index: {} > {}", idx[0], idx[1]));
  if (v.asText()) return Value(v.asText()->substr(idx[0], idx[1] - idx[0]));
  const auto& l = *v.asList();
  return Value(platform::core::List(l.begin() + idx[0], l.begin() + idx[1]));
}

// With ln unset, the arguments 1, 2, "a", 3 give "1 2a3"; with ln set they give "1 2 a 3" and a
// newline.
std::string sprint(Args args, bool ln) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Sprint puts blanks between operands when neither is a string.
    if (i > 0 && (ln || (!args[i]->asText() && !args[i - 1]->asText()))) out += ' ';
    appendValue(out, *args[i]);
  }
  if (ln) out += '\n';
  return out;
}

// The {fmt} format string for an integer printf directive ("%-#08" and a verb).
std::string intFormat(std::string_view directive, char verb) {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  // Starts at 1 to step over the percent sign.
  std::size_t i = 1;
  for (; i < directive.size() && std::string_view("+-# 0").find(directive[i]) != std::string_view::npos; ++i) {
    char f = directive[i];
    minus |= f == '-';
    plus |= f == '+';
    space |= f == ' ';
    zero |= f == '0';
    sharp |= f == '#';
  }
  std::string pattern = "{:";
  // The pieces must follow the order of the {fmt} grammar: alignment, sign, '#', '0', width, type.
  // "%-#08" with x becomes "{:<#8x}", and "%+05" with d becomes "{:+05d}", which prints 42 as
  // "+0042".
  if (minus) pattern += '<';
  if (plus) pattern += '+';
  else if (space) pattern += ' ';
  if (sharp && verb != 'd') pattern += '#';
  // Zero padding is dropped when left alignment is asked for.
  if (zero && !minus) pattern += '0';
  // What remains after the flags is the width alone, since sprintf calls this only for directives
  // without a precision.
  pattern += directive.substr(i);
  pattern += verb;
  return pattern + '}';
}

// Whether %#q may print the text between backquotes.
bool canBackquote(std::string_view s) {
  // Control characters other than tab are refused, newline included. The bytes are read as
  // unsigned so that those of multi-byte characters do not compare as below 0x20.
  for (unsigned char c : s) {
    if (c == '`' || c == 0x7f || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

// A printf covering the verbs templates use: v s d f e g q t x X c %.
std::string sprintf(std::string_view f, Args args) {
  // args holds the operands without the format, and argi is the next one to use. Each directive is
  // scanned as flags, width, precision and verb.
  std::string out;
  std::size_t argi = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    // start stays on the percent sign while i moves to the verb, so "%-5.2f" splits into the
    // directive "%-5.2" and the verb 'f'.
    std::size_t start = i++;
    while (i < f.size() && std::string_view("+-# 0").find(f[i]) != std::string_view::npos) ++i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    bool hasPrec = false;
    if (i < f.size() && f[i] == '.') {
      hasPrec = true;
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[i];
    // A literal percent sign leaves before argi is touched, so it uses up no operand.
    if (verb == '%') {
      out += '%';
      continue;
    }
    std::string directive(f.substr(start, i - start));
    // Widths and precisions beyond four digits are refused rather than
    // handed to snprintf, which fails on them.
    std::size_t digitsRun = 0, longest = 0;
    // Finds the longest unbroken run of digits; the dot resets the count, so width and precision
    // are measured separately. Zero flags next to the width count as well.
    for (char ch : directive) {
      digitsRun = (ch >= '0' && ch <= '9') ? digitsRun + 1 : 0;
      longest = std::max(longest, digitsRun);
    }
    if (longest > 4) {
      out += "%!(BADWIDTH)";
      // The refused directive still uses up its operand, which keeps later verbs paired with
      // theirs.
      ++argi;
      continue;
    }
    if (argi >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const Value& a = *args[argi++];
    // Large enough for four-digit widths and precisions: the largest double has 309 integer
    // digits, and 9999 decimals still fit.
    char buf[16384] = "";
    // Reports a value whose kind does not suit the verb, in place of the formatted text.
    auto bad = [&] {
      out += fmt::format("%!{}({}={})", verb, a.typeName(), printValue(a));
    };
    switch (verb) {
      // Padding and cutting are done by hand and count bytes. For "%-05.2s" and "hello" the width
      // is 5 and the precision 2, giving "he" followed by three blanks.
      case 'v': case 's': {
        std::string s = printValue(a);
        bool left = directive.find('-') != std::string::npos;
        std::size_t dot = directive.find('.');
        // Only the part before the dot is searched, so a precision is not mistaken for a width.
        // The loop below drops the percent sign, flags and zeros up to the first digit from 1 to
        // 9.
        std::string_view widthText = std::string_view(directive).substr(0, dot);
        while (!widthText.empty() && (widthText[0] < '1' || widthText[0] > '9')) widthText.remove_prefix(1);
        std::size_t width = 0, prec = 0;
        std::from_chars(widthText.data(), widthText.data() + widthText.size(), width);
        if (hasPrec) {
          // A dot without digits leaves prec at 0 and so empties the text. The cut has to come
          // before the padding is computed from the remaining length.
          std::from_chars(directive.data() + dot + 1, directive.data() + directive.size(), prec);
          if (prec < s.size()) s.resize(prec);
        }
        std::string pad(width > s.size() ? width - s.size() : 0, ' ');
        out += left ? s + pad : pad + s;
        break;
      }
      case 'd': case 'x': case 'X': case 'c':
        if (a.asInt()) {
          if (verb == 'c') {
            out += static_cast<char>(*a.asInt());
          } else if (!hasPrec) {
            // Signs, the '#' prefix ("0x0" for zero) and padding as the
            // template language prints them, which C's printf does not.
            out += fmt::format(fmt::runtime(intFormat(directive, verb)), *a.asInt());
          } else {
            // The "ll" length modifier must match the long long passed. "%.3d" becomes "%.3lld"
            // and prints 7 as "007".
            std::snprintf(buf, sizeof buf, (directive + "ll" + verb).c_str(), static_cast<long long>(*a.asInt()));
            out += buf;
          }
        } else if ((verb == 'x' || verb == 'X') && a.asText()) {
          // Text in hex is two digits per byte under a single prefix: "hi" gives "6869", or
          // "0x6869" with '#'. Empty text gets no prefix.
          if (directive.find('#') != std::string::npos && !a.asText()->empty()) out += verb == 'x' ? "0x" : "0X";
          for (unsigned char ch : *a.asText()) out += verb == 'x' ? fmt::format("{:02x}", ch) : fmt::format("{:02X}", ch);
        } else {
          bad();
        }
        break;
      case 'f': case 'e': case 'g': case 'F': case 'E': case 'G':
        if (isNumber(a)) {
          // Integers are accepted and widened to double, as the C conversion requires: "%f" prints
          // 2 as "2.000000".
          std::snprintf(buf, sizeof buf, (directive + verb).c_str(), asNumber(a));
          out += buf;
        } else {
          bad();
        }
        break;
      case 'q':
        // Text that cannot stand between backquotes falls through to the quoted and escaped form
        // below.
        if (a.asText() && directive.find('#') != std::string::npos && canBackquote(*a.asText())) {
          out += '`' + *a.asText() + '`';
        } else if (a.asText()) {
          out += fmt::format("{:?}", *a.asText());
        } else if (a.asInt()) {
          out += fmt::format("'{}'", static_cast<char>(*a.asInt()));
        } else {
          bad();
        }
        break;
      case 't':
        if (a.asBool()) out += *a.asBool() ? "true" : "false";
        else bad();
        break;
      default: out += fmt::format("%!{}(BADVERB)", verb);
    }
  }
  // Operands that no directive used are listed at the end with their types.
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += args[k]->typeName() + "=" + printValue(*args[k]);
    }
    out += ')';
  }
  return out;
}

std::string joinArgs(Args args) {
  // Go's html/js/urlquery builtins take one text argument as is, otherwise
  // the Sprint of all of them.
  if (args.size() == 1 && args[0]->asText()) return *args[0]->asText();
  return sprint(args, false);
}

}  // namespace

// The pointers in args are dereferenced without a check, so none may be null.
Result<Value> callBuiltin(Builtin b, Args args) {
  switch (b) {
    case Builtin::Not:
      if (args.size() != 1) return platform::core::fail(argCount("not", "1", args.size()));
      return Value(!truth(*args[0]));
    case Builtin::Len: {
      if (args.size() != 1) return platform::core::fail(argCount("len", "1", args.size()));
      const Value& v = *args[0];
      // The length of text is its number of bytes, not of characters.
      if (v.asText()) return Value(static_cast<std::int64_t>(v.asText()->size()));
      if (v.asBytes()) return Value(static_cast<std::int64_t>(v.asBytes()->data.size()));
      if (v.asList()) return Value(static_cast<std::int64_t>(v.asList()->size()));
      if (v.asMap()) return Value(static_cast<std::int64_t>(v.asMap()->size()));
      if (v.asRecord()) return Value(static_cast<std::int64_t>(v.asRecord()->shape().size()));
      return platform::core::fail(fmt::format("error calling len: len of type {}", v.typeName()));
    }
    case Builtin::Index: return index(args);
    case Builtin::Slice: return slice(args);
    case Builtin::Print: return Value(sprint(args, false));
    case Builtin::Println: return Value(sprint(args, true));
    case Builtin::Printf:
      // Besides checking the type, this guarantees the first operand that subspan(1) skips.
      if (args.empty() || !args[0]->asText()) return platform::core::fail("printf: format must be a string");
      return Value(sprintf(*args[0]->asText(), args.subspan(1)));
    case Builtin::Eq: {
      if (args.size() < 2) return platform::core::fail("missing argument for comparison");
      // The first argument is compared with each later one until one matches. Order matters for
      // errors: eq 1 1 "a" is true before "a" is looked at, while eq 1 "a" 1 fails.
      for (std::size_t i = 1; i < args.size(); ++i) {
        auto c = compare(*args[0], *args[i], true);
        if (!c) return platform::core::fail("error calling eq: " + c.error().text());
        if (*c == 0) return Value(true);
      }
      return Value(false);
    }
    case Builtin::Ne: {
      if (args.size() != 2) return platform::core::fail(argCount("ne", "2", args.size()));
      auto c = compare(*args[0], *args[1], true);
      if (!c) return platform::core::fail("error calling ne: " + c.error().text());
      // The unordered result 2 counts as different, so ne is true for two NaN values.
      return Value(*c != 0);
    }
    case Builtin::Lt: case Builtin::Le: case Builtin::Gt: case Builtin::Ge: {
      const char* name = b == Builtin::Lt ? "lt" : b == Builtin::Le ? "le" : b == Builtin::Gt ? "gt" : "ge";
      if (args.size() != 2) return platform::core::fail(argCount(name, "2", args.size()));
      auto c = compare(*args[0], *args[1], false);
      if (!c) return platform::core::fail(fmt::format("error calling {}: {}", name, c.error().text()));
      // Must come before the switch, where 2 would pass as greater and make gt and ge true.
      if (*c == 2) return Value(false);
      switch (b) {
        case Builtin::Lt: return Value(*c < 0);
        case Builtin::Le: return Value(*c <= 0);
        case Builtin::Gt: return Value(*c > 0);
        default: return Value(*c >= 0);
      }
    }
    case Builtin::Html: {
      std::string out;
      escapeHtml(joinArgs(args), out);
      return Value(std::move(out));
    }
    case Builtin::Js: {
      std::string out;
      escapeJsBuiltin(joinArgs(args), out);
      return Value(std::move(out));
    }
    case Builtin::Urlquery: {
      std::string out;
      escapeQuery(joinArgs(args), out);
      return Value(std::move(out));
    }
    case Builtin::Call: {
      if (args.empty()) return platform::core::fail(argCount("call", "at least 1", 0));
      const auto* f = args[0]->asFunc();
      // Rejects both a value that is no function and a function value that holds nothing to call.
      if (!f || !*f) return platform::core::fail(fmt::format("error calling call: non-function of type {}", args[0]->typeName()));
      std::vector<Value> rest;
      // The callee takes a vector of values, so the operands after the function are copied out of
      // their pointers.
      for (std::size_t i = 1; i < args.size(); ++i) rest.push_back(*args[i]);
      auto r = (*f)(rest);
      if (!r) return platform::core::fail(platform::core::wrap("error calling call", r.error()));
      return r;
    }
    default: return platform::core::fail("unknown builtin");
  }
}

}  // namespace platform::htmltemplate
