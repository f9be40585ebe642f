#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "internal/kel/db/queries/addresses.sql.hpp"
#include "internal/kel/db/queries/attachments.sql.hpp"
#include "internal/kel/db/queries/boxes.sql.hpp"
#include "internal/kel/db/queries/countries.sql.hpp"
#include "internal/kel/db/queries/customers.sql.hpp"
#include "internal/kel/db/queries/documents.sql.hpp"
#include "internal/kel/db/queries/enquiries.sql.hpp"
#include "internal/kel/db/queries/line_items.sql.hpp"
#include "internal/kel/db/queries/principles.sql.hpp"
#include "internal/kel/db/queries/products.sql.hpp"
#include "internal/kel/db/queries/purchase_orders.sql.hpp"
#include "internal/kel/db/queries/quotes.sql.hpp"
#include "internal/kel/db/queries/states.sql.hpp"
#include "internal/kel/db/queries/statuses.sql.hpp"
#include "internal/kel/db/queries/users.sql.hpp"

// The statement texts, read at compile time from the files under queries/,
// which the build embeds whole (queries/embed.cmake). A file is blocks of
// lines parted by blank lines. A block may open with comment lines; from its
// "-- name: X :kind" line on, the block is statement X, and exactly that text,
// without the line break that ends it, is what the server receives. A block
// without a name line holds comments only. A method takes its text as
// sql<"X">; a name that no file holds, or that two statements bear, and a file
// that breaks this form stop the build.
namespace kel::db {

struct Statement {
  std::string_view name;
  std::string_view kind;  // one, many, exec or execresult
  std::string_view text;
};

namespace detail {

inline constexpr std::string_view statementFiles[] = {
    queries::quotes,      queries::enquiries, queries::documents,  queries::lineItems, queries::customers,
    queries::addresses,   queries::users,     queries::principles, queries::products,  queries::purchaseOrders,
    queries::attachments, queries::boxes,     queries::countries,  queries::states,    queries::statuses,
};

// Each of these is called, and so fails the constant evaluation with its own
// name in the compiler's message, only when a file breaks the form above.
void sqlOutsideAStatement();
void nameLineWithoutName();
void nameLineWithoutAKnownKind();
void nameLineInsideAStatement();
void carriageReturnInAStatementFile();
void noStatementOfThisName();
void twoStatementsOfThisName();
void tooManyStatements();

// Plain loops rather than string_view's own searches: g++ with the
// sanitizers cannot evaluate those at compile time.
constexpr std::size_t findChar(std::string_view s, char c, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}

constexpr bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

constexpr bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && same(s.substr(0, prefix.size()), prefix);
}

constexpr bool isBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

constexpr bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The name and kind of a "-- name: X :kind" line, checked.
constexpr Statement nameLine(std::string_view line) {
  line.remove_prefix(std::string_view("-- name: ").size());
  std::size_t n = 0;
  while (n < line.size() && isNameChar(line[n])) ++n;
  if (n == 0) nameLineWithoutName();
  Statement s{line.substr(0, n), line.substr(n), {}};
  if (!same(s.kind, " :one") && !same(s.kind, " :many") && !same(s.kind, " :exec") && !same(s.kind, " :execresult")) {
    nameLineWithoutAKnownKind();
  }
  s.kind.remove_prefix(2);
  return s;
}

// Every statement of every file, read in one pass over each file's lines;
// the build reads them in each unit that includes this header.
struct StatementTable {
  std::array<Statement, 256> items{};
  std::size_t size = 0;
};

consteval StatementTable readStatements() {
  StatementTable table;
  for (std::string_view file : statementFiles) {
    if (findChar(file, '\r') != std::string_view::npos) carriageReturnInAStatementFile();
    bool inStatement = false;
    std::size_t textStart = 0;
    std::size_t textEnd = 0;
    const auto finish = [&] {
      if (!inStatement) return;
      table.items[table.size - 1].text = file.substr(textStart, textEnd - textStart);
      inStatement = false;
    };
    for (std::size_t at = 0; at < file.size();) {
      std::size_t end = findChar(file, '\n', at);
      if (end == std::string_view::npos) end = file.size();
      const std::string_view line = file.substr(at, end - at);
      if (isBlank(line)) {
        finish();
        at = end + 1;
        continue;
      }
      if (startsWith(line, "-- name: ")) {
        if (inStatement) nameLineInsideAStatement();
        if (table.size == table.items.size()) tooManyStatements();
        table.items[table.size++] = nameLine(line);
        inStatement = true;
        textStart = at;
      } else if (!inStatement && !startsWith(line, "--")) {
        sqlOutsideAStatement();
      }
      textEnd = end;
      at = end + 1;
    }
    finish();
  }
  return table;
}

inline constexpr StatementTable statementTable = readStatements();

}  // namespace detail

// Every statement of the layer, file by file in the order of db.hpp.
inline constexpr std::span<const Statement> statements{detail::statementTable.items.data(),
                                                       detail::statementTable.size};

namespace detail {

consteval bool namesAreUnique() {
  for (std::size_t i = 0; i < statements.size(); ++i) {
    for (std::size_t j = i + 1; j < statements.size(); ++j) {
      if (same(statements[i].name, statements[j].name)) twoStatementsOfThisName();
    }
  }
  return true;
}
static_assert(namesAreUnique());

consteval std::string_view textOf(std::string_view name) {
  for (const Statement& s : statements) {
    if (same(s.name, name)) return s.text;
  }
  noStatementOfThisName();
  return {};
}

// A statement's name as a template argument.
template <std::size_t N>
struct StatementName {
  char chars[N]{};
  consteval StatementName(const char (&s)[N]) {  // NOLINT: implicit, so sql<"X"> reads as it should
    for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

}  // namespace detail

// The text of the statement named Name, as its file holds it.
template <detail::StatementName Name>
inline constexpr std::string_view sql = detail::textOf(Name.view());

}  // namespace kel::db
