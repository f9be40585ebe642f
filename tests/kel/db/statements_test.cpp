/*
 * Holds three accounts of the same SQL statement against one another: the C++ signature of the
 * method that sends it, the statement's own text, and what the MySQL server reports after
 * preparing it. Templates turn a member function pointer into an Operation, a small tokenizer
 * reads the expected bind names out of the SQL, and operations() is the hand-kept table that pairs
 * the two. The single test walks that table over one connection of its own, so it needs a
 * reachable server with the schema loaded. A statement added to the query files without a row in
 * the table fails the comparison with db::statements.
 */
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mysql.h>

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/statements.hpp"
#include "platform/sql/markers.hpp"
#include "tests/support/test_database.hpp"

// Every statement of the layer, prepared (never run) against the real schema
// and held against the method that sends it: the method's signature says how
// many values it binds and under which names, which kind it is and which
// record the rows land in, so a typo, a miscounted bind, two same-kind binds
// in the wrong order or two same-kind columns swapped in the select list
// fails here and not in a caller.
namespace {

namespace db = kel::db;
using platform::core::Context;
using platform::core::Result;

// What a method's signature promises about its statement.
struct Operation {
  // This is a view, so the text behind it must outlive the table in operations(), which lasts for
  // the whole run.
  std::string_view statement;
  std::string kind;                                    // the name line's tag
  std::size_t binds = 0;                               // `?` markers
  std::optional<std::vector<std::string>> bindNames;   // none: one bind, or none at all
  // A list that is present but empty is a third case: the exec kinds carry it, and it demands that
  // the statement returns no columns at all.
  std::optional<std::vector<std::string>> columns;     // none: a lone value, one column of any name
};

// Tells whether a result is a list of rows. The member `type` exists only in the vector case
// below, so it may be named only after `value` has been found true.
template <class T>
struct ListOf : std::false_type {};
template <class T>
struct ListOf<std::vector<T>> : std::true_type {
  using type = T;
};

// A record stands for as many binds as its fields() tuple has entries, and any other argument for
// one. A record of three fields gives 3, a string or a number gives 1.
template <class T>
std::size_t bindsOf() {
  if constexpr (db::Record<T>) {
    return std::tuple_size_v<decltype(T::fields())>;
  } else {
    return 1;
  }
}

// The names come in the order of the fields() tuple, which the test compares position by position.
// A type that is not a record has no names to offer and gives none, which is not the same as an
// empty list.
template <class T>
std::optional<std::vector<std::string>> namesOf() {
  if constexpr (db::Record<T>) {
    std::vector<std::string> names;
    std::apply([&](const auto&... f) { (names.emplace_back(f.name), ...); }, T::fields());
    return names;
  } else {
    return std::nullopt;
  }
}

// Deduces the result R and the arguments A from the method pointer, so a changed signature changes
// the expectation without an edit here. The Context stands outside the pack and is therefore not
// counted as a bind.
template <class R, class... A>
Operation op(R (db::Queries::*)(const Context&, A...) const, std::string_view statement) {
  // The sum starts from zero so that a method without arguments gives 0 instead of an empty fold.
  // A method taking two plain values gives 1 + 1 = 2. The columns start as an empty list, which
  // the two exec branches leave as it is.
  Operation o{statement, "", (std::size_t{0} + ... + bindsOf<std::decay_t<A>>()), std::nullopt,
              std::vector<std::string>{}};
  // Names can be checked only when one argument carries them all. With several loose arguments the
  // signature holds no names, so bindNames stays empty and the count alone is compared. It must be
  // a compile-time test, because namesOf takes exactly one type.
  if constexpr (sizeof...(A) == 1) o.bindNames = namesOf<std::decay_t<A>...>();
  // The order of the branches matters: the two exec results are singled out before R::value_type
  // is looked into, otherwise an ExecResult would be taken for a row and tagged "one".
  if constexpr (std::is_same_v<R, platform::core::Status>) {
    o.kind = "exec";
  } else if constexpr (std::is_same_v<R, Result<db::ExecResult>>) {
    o.kind = "execresult";
  } else if constexpr (ListOf<typename R::value_type>::value) {
    o.kind = "many";
    // A vector of records expects the record's field names as columns. A vector of plain values
    // expects none by name, which the test reads as one column.
    o.columns = namesOf<typename ListOf<typename R::value_type>::type>();
  } else {
    o.kind = "one";
    o.columns = namesOf<typename R::value_type>();
  }
  return o;
}

// The statement's words, operators and markers in order; comments, string
// literals and numbers are left out, a quoted name loses its backticks.
std::vector<std::string> tokensOf(std::string_view sql) {
  std::vector<std::string> tokens;
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; };
  // Each branch below moves i forward past what it has read, so the loop ends on unfinished
  // comments and literals too.
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      // A comment on the last line has no newline to find, and the minimum turns that result into
      // the end of the text.
      i = std::min(sql.find('\n', i), sql.size());
    } else if (sql.substr(i, 2) == "/*") {
      // The limit is applied before the 2 is added, because adding to npos would wrap round and
      // send i back to the start of the text.
      i = std::min(sql.find("*/", i), sql.size()) + 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      // A backslash takes the next character with it, so the quote in 'it\'s' does not end the
      // literal. A doubled quote reads as two literals side by side, which comes to the same since
      // neither leaves a token.
      std::size_t end = i + 1;
      while (end < sql.size() && sql[end] != c) end += sql[end] == '\\' ? 2 : 1;
      // Only a backticked name becomes a token. A question mark inside a string literal is dropped
      // with the literal and so is not mistaken for a bind.
      if (c == '`') tokens.emplace_back(sql.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (word(c)) {
      std::size_t end = i;
      while (end < sql.size() && word(sql[end])) ++end;
      // Dropping numbers does not disturb the places in a VALUES row, since the commas remain:
      // `(0, ?)` becomes `( , ?` and the marker is still second.
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) tokens.emplace_back(sql.substr(i, end - i));
      i = end;
    } else if (const auto two = sql.substr(i, 2); two == ">=" || two == "<=" || two == "<>" || two == "!=") {
      // These operators stay in one piece because bindNamesOf looks for the column two tokens
      // before the marker. Split in two, `col >= ?` would show `>` in that place.
      tokens.emplace_back(two);
      i += 2;
    } else {
      tokens.emplace_back(1, c);
      ++i;
    }
  }
  return tokens;
}

// Serves the comparison of keywords, whatever their case in the SQL; column names are kept as
// written. The cast is needed because toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// For each `?` marker in order, the name its bind must carry: the column it
// is compared with or assigned to (`col = ?`, `t.col >= ?`, `col LIKE ?`), the
// column in its place in an INSERT's column list (`VALUES (?, NOW(), ?)`),
// or `limit` and `offset`; a column met again is `col_2`, `col_3`. A marker
// anywhere else (a function's argument, an interval) names nothing: "".
std::vector<std::string> bindNamesOf(std::string_view sql) {
  // For example `UPDATE t SET a = ?, b = NOW() WHERE a = ?` gives "a" and "a_2": both markers
  // follow a comparison with `a`, and the second finds one earlier use.
  const std::vector<std::string> t = tokensOf(sql);
  // Keeps punctuation from passing as a column: in `NOW() > ?` the token before the operator is
  // `)`, so that marker gets no name.
  const auto isWord = [](const std::string& s) {
    return std::isalpha(static_cast<unsigned char>(s[0])) != 0 || s[0] == '_';
  };
  std::vector<std::string> insertColumns;  // of the INSERT being read
  int depth = 0;
  int valuesDepth = -1;  // the depth inside VALUES ( ... ), while in it
  // The place within the VALUES row, counted by its commas and used as the index into
  // insertColumns.
  std::size_t valuesIndex = 0;
  std::vector<std::string> names;
  // Holds the names without their suffix. If `col_2` were stored here, a third `col` would count
  // one earlier use instead of two and become `col_2` again.
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::string& tok = t[i];
    if (upper(tok) == "INSERT") {
      // Reads ahead to the first parenthesis and collects the names up to its end. The index i
      // stays where it is, so the main loop passes over the same tokens again and keeps its depth
      // right.
      std::size_t j = i;
      while (j < t.size() && t[j] != "(") ++j;
      insertColumns.clear();
      for (++j; j < t.size() && t[j] != ")"; ++j) {
        if (t[j] != ",") insertColumns.push_back(t[j]);
      }
    } else if (tok == "(") {
      ++depth;
      // The depth has already been raised, so valuesDepth is the level of the row's own values.
      // Only the parenthesis straight after VALUES opens a row; a second row after a comma does
      // not, and its markers stay unnamed.
      if (i > 0 && upper(t[i - 1]) == "VALUES") valuesDepth = depth, valuesIndex = 0;
    } else if (tok == ")") {
      // Compared before the depth drops, so the parenthesis that ends `NOW()` inside the row does
      // not end the row.
      if (depth == valuesDepth) valuesDepth = -1;
      --depth;
    } else if (tok == "," && depth == valuesDepth) {
      // Commas between the arguments of a nested call lie deeper and do not move the index.
      ++valuesIndex;
    } else if (tok == "?") {
      std::string name;
      const std::string before = i > 0 ? upper(t[i - 1]) : "";
      static const std::vector<std::string> comparisons = {"=", "<", ">", "<=", ">=", "<>", "!=", "LIKE"};
      // With `t.col >= ?` the tokens are `t`, `.`, `col`, `>=`, `?`, so two back is the bare
      // column without its table. The check on i keeps that step inside the list.
      if (i > 1 && std::ranges::find(comparisons, before) != comparisons.end() && isWord(t[i - 2])) {
        name = t[i - 2];
      } else if (depth == valuesDepth && (before == "(" || before == ",") && i + 1 < t.size() &&
                 (t[i + 1] == "," || t[i + 1] == ")") && valuesIndex < insertColumns.size()) {
        // The marker must be the whole value, with a comma or parenthesis on both sides. For
        // columns (a, b, c) and `VALUES (?, NOW(), ?)` the first marker is at index 0 and gets
        // `a`, the second at index 2 and gets `c`.
        name = insertColumns[valuesIndex];
      } else if (before == "LIMIT" || before == "OFFSET") {
        name = before == "LIMIT" ? "limit" : "offset";
      }
      if (!name.empty()) {
        const auto again = std::ranges::count(seen, name);
        seen.push_back(name);
        if (again > 0) name += "_" + std::to_string(again + 1);
      }
      // An unnamed marker is added as well, so position i in the result is bind i and the size
      // equals the number of markers.
      names.push_back(name);
    }
  }
  return names;
}

// One line per operation, under its family's heading, in the order of the
// methods in db.hpp.
const std::vector<Operation>& operations() {
  using Q = db::Queries;
  // Built at the first call and shared by later ones. The method and the statement name in a row
  // are paired by hand: what is expected comes from the pointer, what is checked comes from the
  // text.
  static const std::vector<Operation> all = {
      // queries/quotes.sql
      op(&Q::GetExpiringSoonQuotes, db::sql<"GetExpiringSoonQuotes">),
      op(&Q::GetExpiringSoonQuotesOnDay, db::sql<"GetExpiringSoonQuotesOnDay">),
      op(&Q::GetRecentlyExpiredQuotes, db::sql<"GetRecentlyExpiredQuotes">),
      op(&Q::GetRecentlyExpiredQuotesOnDay, db::sql<"GetRecentlyExpiredQuotesOnDay">),
      op(&Q::GetDueQuotesBetween, db::sql<"GetDueQuotesBetween">),
      op(&Q::GetQuoteRemindersByType, db::sql<"GetQuoteRemindersByType">),
      op(&Q::GetQuoteRemindersFromType, db::sql<"GetQuoteRemindersFromType">),
      op(&Q::InsertQuoteReminder, db::sql<"InsertQuoteReminder">),
      op(&Q::DeleteQuoteReminder, db::sql<"DeleteQuoteReminder">),

      // queries/enquiries.sql
      op(&Q::ArchiveEnquiry, db::sql<"ArchiveEnquiry">),
      op(&Q::CountEnquiries, db::sql<"CountEnquiries">),
      op(&Q::CountEnquiriesByPrinciple, db::sql<"CountEnquiriesByPrinciple">),
      op(&Q::CountEnquiriesByPrincipleAndState, db::sql<"CountEnquiriesByPrincipleAndState">),
      op(&Q::CountEnquiriesByStatus, db::sql<"CountEnquiriesByStatus">),
      op(&Q::CreateEnquiry, db::sql<"CreateEnquiry">),
      op(&Q::GetEnquiriesByCustomer, db::sql<"GetEnquiriesByCustomer">),
      op(&Q::GetEnquiriesByUser, db::sql<"GetEnquiriesByUser">),
      op(&Q::GetEnquiry, db::sql<"GetEnquiry">),
      op(&Q::ListArchivedEnquiries, db::sql<"ListArchivedEnquiries">),
      op(&Q::ListEnquiries, db::sql<"ListEnquiries">),
      op(&Q::MarkEnquirySubmitted, db::sql<"MarkEnquirySubmitted">),
      op(&Q::SearchEnquiries, db::sql<"SearchEnquiries">),
      op(&Q::UnarchiveEnquiry, db::sql<"UnarchiveEnquiry">),
      op(&Q::UpdateEnquiry, db::sql<"UpdateEnquiry">),
      op(&Q::UpdateEnquiryStatus, db::sql<"UpdateEnquiryStatus">),

      // queries/documents.sql
      op(&Q::CountDocuments, db::sql<"CountDocuments">),
      op(&Q::CountDocumentsByType, db::sql<"CountDocumentsByType">),
      op(&Q::CreateDocument, db::sql<"CreateDocument">),
      op(&Q::DeleteDocument, db::sql<"DeleteDocument">),
      op(&Q::GetDocument, db::sql<"GetDocument">),
      op(&Q::GetDocumentWithUser, db::sql<"GetDocumentWithUser">),
      op(&Q::GetRecentDocuments, db::sql<"GetRecentDocuments">),
      op(&Q::ListDocuments, db::sql<"ListDocuments">),
      op(&Q::ListDocumentsByType, db::sql<"ListDocumentsByType">),
      op(&Q::UpdateDocument, db::sql<"UpdateDocument">),

      // queries/line_items.sql
      op(&Q::CreateLineItem, db::sql<"CreateLineItem">),
      op(&Q::DeleteLineItem, db::sql<"DeleteLineItem">),
      op(&Q::GetLineItem, db::sql<"GetLineItem">),
      op(&Q::GetLineItemsByProduct, db::sql<"GetLineItemsByProduct">),
      op(&Q::GetLineItemsTable, db::sql<"GetLineItemsTable">),
      op(&Q::GetMaxItemNumber, db::sql<"GetMaxItemNumber">),
      op(&Q::ListLineItems, db::sql<"ListLineItems">),
      op(&Q::ListLineItemsByDocument, db::sql<"ListLineItemsByDocument">),
      op(&Q::UpdateLineItem, db::sql<"UpdateLineItem">),
      op(&Q::UpdateLineItemPrices, db::sql<"UpdateLineItemPrices">),

      // queries/customers.sql
      op(&Q::CreateCustomer, db::sql<"CreateCustomer">),
      op(&Q::DeleteCustomer, db::sql<"DeleteCustomer">),
      op(&Q::GetCustomer, db::sql<"GetCustomer">),
      op(&Q::GetCustomerByABN, db::sql<"GetCustomerByABN">),
      op(&Q::ListCustomers, db::sql<"ListCustomers">),
      op(&Q::SearchCustomersByName, db::sql<"SearchCustomersByName">),
      op(&Q::UpdateCustomer, db::sql<"UpdateCustomer">),

      // queries/addresses.sql
      op(&Q::CreateAddress, db::sql<"CreateAddress">),
      op(&Q::DeleteAddress, db::sql<"DeleteAddress">),
      op(&Q::GetAddress, db::sql<"GetAddress">),
      op(&Q::GetCustomerAddresses, db::sql<"GetCustomerAddresses">),
      op(&Q::ListAddresses, db::sql<"ListAddresses">),
      op(&Q::ListAddressesByCustomer, db::sql<"ListAddressesByCustomer">),
      op(&Q::UpdateAddress, db::sql<"UpdateAddress">),

      // queries/users.sql
      op(&Q::ArchiveUser, db::sql<"ArchiveUser">),
      op(&Q::CreateUser, db::sql<"CreateUser">),
      op(&Q::GetAllUsers, db::sql<"GetAllUsers">),
      op(&Q::GetUser, db::sql<"GetUser">),
      op(&Q::GetUserByUsername, db::sql<"GetUserByUsername">),
      op(&Q::UnarchiveUser, db::sql<"UnarchiveUser">),
      op(&Q::UpdateUser, db::sql<"UpdateUser">),

      // queries/principles.sql
      op(&Q::CreatePrinciple, db::sql<"CreatePrinciple">),
      op(&Q::GetAllPrinciples, db::sql<"GetAllPrinciples">),
      op(&Q::GetPrinciple, db::sql<"GetPrinciple">),
      op(&Q::GetPrincipleProducts, db::sql<"GetPrincipleProducts">),
      op(&Q::ListPrinciples, db::sql<"ListPrinciples">),
      op(&Q::UpdatePrinciple, db::sql<"UpdatePrinciple">),

      // queries/products.sql
      op(&Q::CreateProduct, db::sql<"CreateProduct">),
      op(&Q::DeleteProduct, db::sql<"DeleteProduct">),
      op(&Q::GetProduct, db::sql<"GetProduct">),
      op(&Q::GetProductByItemCode, db::sql<"GetProductByItemCode">),
      op(&Q::GetProductsByCategory, db::sql<"GetProductsByCategory">),
      op(&Q::ListProducts, db::sql<"ListProducts">),
      op(&Q::SearchProductsByTitle, db::sql<"SearchProductsByTitle">),
      op(&Q::UpdateProduct, db::sql<"UpdateProduct">),

      // queries/purchase_orders.sql
      op(&Q::CreatePurchaseOrder, db::sql<"CreatePurchaseOrder">),
      op(&Q::DeletePurchaseOrder, db::sql<"DeletePurchaseOrder">),
      op(&Q::GetPurchaseOrder, db::sql<"GetPurchaseOrder">),
      op(&Q::GetPurchaseOrderByDocumentID, db::sql<"GetPurchaseOrderByDocumentID">),
      op(&Q::GetPurchaseOrderRevisions, db::sql<"GetPurchaseOrderRevisions">),
      op(&Q::GetPurchaseOrdersByPrinciple, db::sql<"GetPurchaseOrdersByPrinciple">),
      op(&Q::ListPurchaseOrders, db::sql<"ListPurchaseOrders">),
      op(&Q::SearchPurchaseOrdersByTitle, db::sql<"SearchPurchaseOrdersByTitle">),
      op(&Q::UpdatePurchaseOrder, db::sql<"UpdatePurchaseOrder">),

      // queries/attachments.sql
      op(&Q::CreateAttachment, db::sql<"CreateAttachment">),
      op(&Q::DeleteAttachment, db::sql<"DeleteAttachment">),
      op(&Q::GetAttachment, db::sql<"GetAttachment">),
      op(&Q::ListArchivedAttachments, db::sql<"ListArchivedAttachments">),
      op(&Q::ListAttachments, db::sql<"ListAttachments">),
      op(&Q::ListAttachmentsByPrinciple, db::sql<"ListAttachmentsByPrinciple">),
      op(&Q::UpdateAttachment, db::sql<"UpdateAttachment">),

      // queries/boxes.sql
      op(&Q::CreateBox, db::sql<"CreateBox">),
      op(&Q::DeleteBox, db::sql<"DeleteBox">),
      op(&Q::GetBox, db::sql<"GetBox">),
      op(&Q::ListBoxes, db::sql<"ListBoxes">),
      op(&Q::ListBoxesByShipment, db::sql<"ListBoxesByShipment">),
      op(&Q::UpdateBox, db::sql<"UpdateBox">),

      // queries/countries.sql
      op(&Q::CreateCountry, db::sql<"CreateCountry">),
      op(&Q::DeleteCountry, db::sql<"DeleteCountry">),
      op(&Q::GetAllCountries, db::sql<"GetAllCountries">),
      op(&Q::GetCountry, db::sql<"GetCountry">),
      op(&Q::ListCountries, db::sql<"ListCountries">),
      op(&Q::SearchCountriesByName, db::sql<"SearchCountriesByName">),
      op(&Q::UpdateCountry, db::sql<"UpdateCountry">),

      // queries/states.sql
      op(&Q::CreateState, db::sql<"CreateState">),
      op(&Q::DeleteState, db::sql<"DeleteState">),
      op(&Q::GetAllStates, db::sql<"GetAllStates">),
      op(&Q::GetState, db::sql<"GetState">),
      op(&Q::ListStates, db::sql<"ListStates">),
      op(&Q::UpdateState, db::sql<"UpdateState">),

      // queries/statuses.sql
      op(&Q::CreateStatus, db::sql<"CreateStatus">),
      op(&Q::DeleteStatus, db::sql<"DeleteStatus">),
      op(&Q::GetAllStatuses, db::sql<"GetAllStatuses">),
      op(&Q::GetStatus, db::sql<"GetStatus">),
      op(&Q::ListStatuses, db::sql<"ListStatuses">),
      op(&Q::UpdateStatus, db::sql<"UpdateStatus">),
  };
  return all;
}

// The client library has a separate release function for each of its handles, hence three
// deleters. In the test the connection is declared before the statements, so they are closed while
// it is still open.
struct MysqlCloser {
  void operator()(MYSQL* h) const { mysql_close(h); }
};
struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Takes db() from the base, whose configuration tells the test where to connect.
class StatementsTest : public kel::testing::DatabaseTest {};

// Failures are of two weights: a missing name line or a wrong number of names ends the test, while
// a failed prepare or comparison is noted and the walk goes on, so one run can report several
// statements.
TEST_F(StatementsTest, EveryStatementFitsTheSchemaAndItsMethod) {
  const auto& c = db().config();
  std::unique_ptr<MYSQL, MysqlCloser> conn(mysql_init(nullptr));
  // Without this the client library on Unix reaches "localhost" through a socket file and ignores
  // the port. It must be set before connecting.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
  ASSERT_NE(mysql_real_connect(conn.get(), c.host.c_str(), c.user.c_str(), c.password.c_str(), c.schema.c_str(),
                               static_cast<unsigned>(std::stoul(c.port)), nullptr, 0),
            nullptr)
      << mysql_error(conn.get());

  std::vector<std::string> inFiles;
  for (const db::Statement& s : db::statements) inFiles.emplace_back(s.name);
  std::vector<std::string> listed;
  // The prefix `-- name: ` is 9 characters long, so the name runs from there to the next blank. In
  // `-- name: GetBox :one` that blank is at 15, which leaves 6 characters, `GetBox`.
  for (const auto& o : operations()) listed.emplace_back(o.statement.substr(9, o.statement.find(' ', 9) - 9));
  // Sorting makes the order irrelevant but keeps duplicates, so a row that is missing and a row
  // that is there twice both show as a difference.
  std::ranges::sort(inFiles);
  std::ranges::sort(listed);
  EXPECT_EQ(listed, inFiles) << "every statement of the files has its method, once";

  // The newline at the end belongs to the match: it makes `execresult` match as a whole instead of
  // stopping after `exec`.
  const std::regex nameLine(R"(^-- name: ([A-Za-z]+) :(one|many|exec|execresult)\n)");
  std::vector<std::string> seen;
  for (const auto& o : operations()) {
    std::string text(o.statement);
    std::smatch m;
    const bool named = std::regex_search(text, m, nameLine);
    SCOPED_TRACE(named ? m[1].str() : text.substr(0, 60));
    ASSERT_TRUE(named) << "no name line";
    EXPECT_EQ(m[2].str(), o.kind) << "the name line's kind differs from the method's";
    for (const auto& name : seen) EXPECT_NE(name, m[1].str()) << "listed twice";
    seen.push_back(m[1].str());

    std::unique_ptr<MYSQL_STMT, StmtCloser> stmt(mysql_stmt_init(conn.get()));
    ASSERT_TRUE(stmt);
    // Preparing lets the server parse the text and resolve its tables and columns without touching
    // a row. The checks below need a prepared statement, so a failure skips to the next one.
    if (mysql_stmt_prepare(stmt.get(), text.data(), text.size()) != 0) {
      ADD_FAILURE() << "prepare: " << mysql_stmt_error(stmt.get());
      continue;
    }
    EXPECT_EQ(mysql_stmt_param_count(stmt.get()), o.binds) << "bind markers";
    // The client reads the markers as the server does, so the call goes in
    // one round trip.
    EXPECT_EQ(platform::sql::detail::countMarkers(text), std::optional(o.binds)) << "markers as the client reads them";
    // Reached with names only when the method takes one record. The sizes are asserted first
    // because the loop indexes both lists with the same i.
    if (o.bindNames) {
      const std::vector<std::string> wanted = bindNamesOf(text);
      ASSERT_EQ(wanted.size(), o.bindNames->size()) << "bind markers against the Params record";
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        // A marker inside a function call or an interval gives no name to hold the field against,
        // so its place is covered by the count alone.
        if (wanted[i].empty()) continue;
        EXPECT_EQ((*o.bindNames)[i], wanted[i]) << "bind " << i + 1 << " of the Params record";
      }
    }

    std::vector<std::string> columns;
    // The metadata is null for a statement without a result set. The columns then stay empty,
    // which is just what the exec kinds expect.
    if (std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(stmt.get())); meta) {
      const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
      // The name is the alias where the select list gives one, so a computed column needs an alias
      // equal to the record's field.
      for (unsigned i = 0; i < mysql_num_fields(meta.get()); ++i) columns.emplace_back(fields[i].name);
    }
    if (o.columns) {
      // Order counts as well as names, which is how two swapped columns of the same type are
      // found.
      EXPECT_EQ(columns, *o.columns) << "result columns";
    } else {
      EXPECT_EQ(columns.size(), 1u) << "a lone value is one column";
    }
  }
}

}  // namespace
