/*
 * Runs the query layer against a real database: the methods of db::Queries, the db::rules
 * templates that turn a statement and its arguments into records, and the Scan of the enumeration
 * types. The tests that write do so through InsertQuoteReminder and read back by quote id and
 * type, or by quote id alone. Each of them uses quote ids of its own (1001 to 1004, 2000, 3000,
 * 4000 and 4001), so the rows of one cannot enter the lists of another. The last test compares the
 * field names of the model records with the live tables.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/kel/db/db.hpp"
#include "internal/kel/db/rules.hpp"
#include "tests/kel/db/list_helpers.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::core::Context;
using platform::core::DateTime;
using platform::core::Nullable;
using platform::core::Value;
using platform::core::Zone;
using kel::testing::text;
using kel::testing::utc;
namespace db = kel::db;

class QueriesTest : public kel::testing::DatabaseTest {
 protected:
  // Gives a new Queries on the pool at each call. A test that must show the same object before and
  // after a step, as the transaction test does, keeps it in a variable.
  db::Queries q() { return db::New(pool()); }
  const Context ctx = Context::background();
};

// What goes in comes back, converted only where the rules say so.
TEST_F(QueriesTest, ReminderRoundTrip) {
  struct Case {
    std::string name;
    DateTime sent;
    Nullable<std::string> username;
    DateTime wantSent;  // as read back, in UTC
  };
  const std::vector<Case> cases = {
      {"+10:00 stored as UTC", DateTime::fromCivil({2024, 3, 5, 10, 0, 0, 0}, Zone::fixed(std::chrono::hours(10))),
       std::string("ann"), utc(2024, 3, 5)},
      {"zero date both ways", DateTime(), std::string("bob"), DateTime()},
      {"NULL username", utc(2024, 1, 2, 3, 4, 5), Nullable<std::string>::null(), utc(2024, 1, 2, 3, 4, 5)},
      {"empty username is not NULL", utc(2024, 1, 2), std::string(""), utc(2024, 1, 2)},
  };
  // Raised before each use, so the four cases write under 1001 to 1004. With a shared id the
  // second case would read back two rows and fail the size check.
  std::int32_t quote = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++quote;
    auto r = q().InsertQuoteReminder(ctx, {quote, 2, c.sent, c.username});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->RowsAffected().value(), 1);
    auto got = q().GetQuoteRemindersByType(ctx, {quote, 2});
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->size(), 1u);
    const auto& rem = got->front();
    EXPECT_EQ(rem.ID, r->LastInsertId().value());
    EXPECT_EQ(rem.QuoteID, quote);
    EXPECT_EQ(rem.ReminderType, 2);
    // The text form carries the zone, so this also checks that the value comes back in UTC: 10:00
    // at +10:00 must read as midnight of the same day, ending in Z.
    EXPECT_EQ(rem.DateSent.toString(), c.wantSent.toString());
    EXPECT_EQ(rem.Username, c.username);
  }
}

TEST_F(QueriesTest, ManyGivesAllRowsInOrderOrAnEmptyList) {
  auto none = q().GetQuoteRemindersByType(ctx, {2000, 1});
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  // The later date goes in first, so the ascending order expected below cannot come from the order
  // of insertion. The third row has type 3 and must be kept out by the type filter.
  ASSERT_TRUE(q().InsertQuoteReminder(ctx, {2000, 1, utc(2024, 3, 10), {}}));
  ASSERT_TRUE(q().InsertQuoteReminder(ctx, {2000, 1, utc(2024, 3, 1), {}}));
  ASSERT_TRUE(q().InsertQuoteReminder(ctx, {2000, 3, utc(2024, 3, 5), {}}));
  auto two = q().GetQuoteRemindersByType(ctx, {2000, 1});
  ASSERT_TRUE(two) << two.error().text();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].DateSent, utc(2024, 3, 1));
  EXPECT_EQ((*two)[1].DateSent, utc(2024, 3, 10));
}

// Rows whose third one cannot be read: the list fails as a whole.
const std::string_view threeRows = R"(-- name: ThreeRows :many
SELECT * FROM (
  SELECT 1 AS id, 7 AS quote_id, 1 AS reminder_type, NOW() AS date_sent, NULL AS username
  UNION ALL SELECT 2, 7, 1, NOW(), 'x'
  UNION ALL SELECT 3, 7, NULL, NOW(), NULL
  UNION ALL SELECT 4, 7, 1, NOW(), NULL
) t WHERE quote_id = ? ORDER BY id)";

TEST_F(QueriesTest, ManyFailsWholeListOnABadRow) {
  // The 7 fills the placeholder and matches all four rows. Rows 1 and 2 can be read, row 3 has
  // NULL in the third column (index 2, counted from 0), and the call gives the error instead of
  // the two rows already read.
  auto got = db::rules::many<db::QuoteReminder>(pool(), ctx, threeRows, 7);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "sql: Scan error on column index 2, name \"reminder_type\": converting NULL to int32 is unsupported");
  // The result set was closed: the connection serves the next call.
  EXPECT_EQ(text(pool().ping(ctx)), "");
}

// There is no LIMIT, so several rows can match and one() itself has to stop at the first. ORDER BY
// id makes that the row inserted earliest.
const std::string_view remindersOfQuote = R"(-- name: RemindersOfQuote :one
SELECT id, quote_id, reminder_type, date_sent, username
FROM quote_reminders
WHERE quote_id = ?
ORDER BY id)";

// The username placeholder comes before the id, and exec takes its arguments in that order.
const std::string_view renameReminder = R"(-- name: RenameReminder :exec
UPDATE quote_reminders SET username = ? WHERE id = ?)";

TEST_F(QueriesTest, OneGivesTheFirstRowOrNoRows) {
  auto missing = db::rules::one<db::QuoteReminder>(pool(), ctx, remindersOfQuote, 3000);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::core::is(missing.error(), platform::sql::errNoRows()));
  EXPECT_EQ(missing.error().text(), "sql: no rows in result set");

  // The first row carries the later date, so taking the earliest date instead of the lowest id
  // would give "second".
  auto a = q().InsertQuoteReminder(ctx, {3000, 1, utc(2024, 5, 1), std::string("first")});
  auto b = q().InsertQuoteReminder(ctx, {3000, 2, utc(2024, 4, 1), std::string("second")});
  ASSERT_TRUE(a && b);
  auto first = db::rules::one<db::QuoteReminder>(pool(), ctx, remindersOfQuote, 3000);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->ID, a->LastInsertId().value());
  EXPECT_EQ(first->Username.value, "first");

  // An update that matches nothing is no error.
  EXPECT_EQ(text(db::rules::exec(pool(), ctx, renameReminder, Nullable<std::string>::null(), 999999)), "");
}

TEST_F(QueriesTest, EnumerationsTakeTextOrBytesOnly) {
  struct Case {
    Value delivered;
    std::string want;  // the field after Scan, or the error
  };
  // Scan looks at the kind of the value and not at the word: "notAKind" and the empty text are
  // stored as they come, while a number, a null and a date are refused.
  const std::vector<Case> cases = {
      {Value(platform::core::Bytes{"quote"}), "quote"},
      {Value("orderAck"), "orderAck"},
      {Value("notAKind"), "notAKind"},
      {Value(""), ""},
      {Value(5), "error: unsupported scan type for DocumentsType: int64"},
      {Value(), "error: unsupported scan type for DocumentsType: null"},
      {Value(DateTime()), "error: unsupported scan type for DocumentsType: datetime"},
  };
  for (const auto& c : cases) {
    // The starting text shows whether Scan wrote to the field: it must be replaced even by an
    // empty text, and must survive a refusal.
    db::DocumentsType t{"untouched"};
    auto st = t.Scan(c.delivered);
    EXPECT_EQ(st ? t.value : "error: " + st.error().text(), c.want);
    if (!st) {
      EXPECT_EQ(t.value, "untouched");
    }
  }
  db::UsersType u;
  EXPECT_EQ(text(u.Scan(Value(1))), "unsupported scan type for UsersType: int64");

  // Through the client, the refusal arrives inside the scan error.
  auto viaServer = db::rules::one<db::DocumentsType>(pool(), ctx, "SELECT ? AS type", 5);
  ASSERT_FALSE(viaServer);
  EXPECT_EQ(viaServer.error().text(),
            "sql: Scan error on column index 0, name \"type\": unsupported scan type for DocumentsType: int64");
  // The enumeration goes out as an argument, CAST makes the server return text, and Scan accepts
  // it. Without the cast, the 5 above came back as an int64.
  auto word = db::rules::one<db::DocumentsType>(pool(), ctx, "SELECT CAST(? AS CHAR) AS type", db::DocumentsTypeInvoice);
  ASSERT_TRUE(word) << word.error().text();
  EXPECT_EQ(*word, db::DocumentsTypeInvoice);
}

TEST_F(QueriesTest, WithTxRunsInTheTransactionAndLeavesTheOriginalOnThePool) {
  auto base = q();
  // The first round rolls back under quote 4000, the second commits under 4001, so the row count
  // seen from the pool at the end is 0 and then 1.
  for (bool commit : {false, true}) {
    std::int32_t quote = commit ? 4001 : 4000;
    auto tx = pool().begin(ctx);
    ASSERT_TRUE(tx) << tx.error().text();
    auto inTx = base.WithTx(**tx);
    ASSERT_TRUE(inTx.InsertQuoteReminder(ctx, {quote, 1, utc(2024, 6, 1), {}}));
    // The transaction sees its own row before the commit.
    EXPECT_EQ(inTx.GetQuoteRemindersByType(ctx, {quote, 1})->size(), 1u);
    // The original still runs on the pool, outside the transaction.
    EXPECT_EQ(base.GetQuoteRemindersByType(ctx, {quote, 1})->size(), 0u);
    ASSERT_EQ(text(commit ? (*tx)->commit() : (*tx)->rollback()), "");
    EXPECT_EQ(base.GetQuoteRemindersByType(ctx, {quote, 1})->size(), commit ? 1u : 0u);
    // Once the transaction has ended, the Queries bound to it gives errTxDone for both outcomes;
    // it does not fall back to the pool.
    auto after = inTx.GetQuoteRemindersByType(ctx, {quote, 1});
    ASSERT_FALSE(after);
    EXPECT_TRUE(platform::core::is(after.error(), platform::sql::errTxDone()));
  }
}

// Each model record must name the columns of its table in the table's order.
template <class R>
void expectRecordMatchesTable(platform::sql::Pool& pool, const std::string& table) {
  SCOPED_TRACE(table);
  // LIMIT 0 fetches no rows but still delivers the column names in the table's order.
  auto rows = pool.QueryContext(Context::background(), "SELECT * FROM " + table + " LIMIT 0", {});
  // A failed ASSERT leaves only this helper, so the tables after it are still compared.
  ASSERT_TRUE(rows) << rows.error().text();
  std::vector<std::string> fields;
  // The comma fold runs from left to right, so the names are collected in the order in which
  // fields() lists them.
  std::apply([&](const auto&... f) { (fields.emplace_back(f.name), ...); }, R::fields());
  // Comparing whole vectors checks names, count and order together: a column added, renamed or
  // moved on one side only makes it fail.
  EXPECT_EQ(rows->columns(), fields);
}

// The pairs are listed by hand, so a new model record is checked only once it has a line here.
TEST_F(QueriesTest, ModelRecordsMatchTheSchema) {
  expectRecordMatchesTable<db::Address>(pool(), "addresses");
  expectRecordMatchesTable<db::Attachment>(pool(), "attachments");
  expectRecordMatchesTable<db::Box>(pool(), "boxes");
  expectRecordMatchesTable<db::Country>(pool(), "countries");
  expectRecordMatchesTable<db::Customer>(pool(), "customers");
  expectRecordMatchesTable<db::Document>(pool(), "documents");
  expectRecordMatchesTable<db::LineItem>(pool(), "line_items");
  expectRecordMatchesTable<db::Principle>(pool(), "principles");
  expectRecordMatchesTable<db::Product>(pool(), "products");
  expectRecordMatchesTable<db::PurchaseOrder>(pool(), "purchase_orders");
  expectRecordMatchesTable<db::QuoteReminder>(pool(), "quote_reminders");
  expectRecordMatchesTable<db::State>(pool(), "states");
  expectRecordMatchesTable<db::Status>(pool(), "statuses");
}

}  // namespace
