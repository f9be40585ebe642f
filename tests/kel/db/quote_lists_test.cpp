// The four quote lists against quotes dated relative to the server's
// CURRENT_DATE: the window ends, the filters, the order, the latest reminder.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kel/db/db.hpp"
#include "tests/support/quote_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::core::Context;
using platform::core::DateTime;
using platform::core::Value;
using kel::testing::FixtureQuote;
namespace db = kel::db;

class QuoteListsTest : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Clearing comes after the base SetUp, and each test then sees only the quotes it inserts
    // itself. Here db() is the inherited method, while db:: elsewhere names the namespace; lookup
    // before :: ignores functions, so both can be used in this class.
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
  }
  db::Queries q() { return db::New(pool()); }
  const Context ctx = Context::background();
};

// Works for the row type of any of the four lists, since it needs nothing but a DocumentID in each
// row. The order is kept, which lets the tests check sorting too.
template <class Rows>
std::vector<std::int32_t> ids(const Rows& rows) {
  std::vector<std::int32_t> out;
  for (const auto& r : rows) out.push_back(r.DocumentID);
  return out;
}

TEST_F(QuoteListsTest, WindowsFiltersAndOrder) {
  // The ids of the upcoming quotes are 100 plus their days. Quotes 108 and 61 lie one day beyond
  // the windows of 7 and 60 days, so they show that the far ends are cut at the right day.
  std::vector<FixtureQuote> quotes = {
      {.id = 100, .validInDays = 0},  {.id = 101, .validInDays = 1},   {.id = 107, .validInDays = 7},
      {.id = 108, .validInDays = 8},  {.id = 91, .validInDays = -1},   {.id = 93, .validInDays = -7},
      {.id = 60, .validInDays = -60}, {.id = 61, .validInDays = -61},
      // Left out whatever the window: another enquiry status, a contact that is gone.
      {.id = 200, .validInDays = 2, .status = 3},
      {.id = 201, .validInDays = 3, .contactExists = false},
  };
  ASSERT_TRUE(db().run(kel::testing::insertQuotes(quotes)));

  using List = std::function<platform::core::Result<std::vector<std::int32_t>>(std::int64_t)>;
  // Turns a list method into a function from a day count to document ids, so that methods with
  // different row types fit into one table of cases.
  auto wrap = [](auto fn) -> List {
    // fn is copied into the returned function because the parameter is gone once wrap returns.
    return [fn](std::int64_t n) -> platform::core::Result<std::vector<std::int32_t>> {
      auto rows = fn(Value(n));
      // The error is handed on, so the loop below can print it under the name of the case.
      if (!rows) return platform::core::fail(rows.error());
      return ids(*rows);
    };
  };
  // The four lambdas hold qs by reference, so it must stay alive as long as the lists made from
  // them.
  auto qs = q();
  List soon = wrap([&](const Value& n) { return qs.GetExpiringSoonQuotes(ctx, n); });
  List soonOnDay = wrap([&](const Value& n) { return qs.GetExpiringSoonQuotesOnDay(ctx, n); });
  List expired = wrap([&](const Value& n) { return qs.GetRecentlyExpiredQuotes(ctx, n); });
  List expiredOnDay = wrap([&](const Value& n) { return qs.GetRecentlyExpiredQuotesOnDay(ctx, n); });

  // For the expired lists n counts backwards: 1 is yesterday, 0 would be today and -1 tomorrow.
  // The last two must give nothing even though quotes 100 and 101 end on exactly those days.
  struct Case {
    const char* name;
    List list;
    std::int64_t n;
    std::vector<std::int32_t> want;
  } cases[] = {
      {"soon 7: today to today+7, earliest first", soon, 7, {100, 101, 107}},
      {"soon 0: today only", soon, 0, {100}},
      {"soon negative: nothing", soon, -1, {}},
      {"soon on day 0", soonOnDay, 0, {100}},
      {"soon on day 7", soonOnDay, 7, {107}},
      {"soon on day 8", soonOnDay, 8, {108}},
      {"soon on day 2: other status left out", soonOnDay, 2, {}},
      {"soon on day 3: missing contact left out", soonOnDay, 3, {}},
      {"expired 60: yesterday back to today-60, latest first", expired, 60, {91, 93, 60}},
      {"expired 1: yesterday", expired, 1, {91}},
      {"expired 0: nothing, today is not expired", expired, 0, {}},
      {"expired on day 1", expiredOnDay, 1, {91}},
      {"expired on day 60", expiredOnDay, 60, {60}},
      {"expired on day 0: nothing", expiredOnDay, 0, {}},
      {"expired on day -1: nothing", expiredOnDay, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.list(c.n);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(QuoteListsTest, RowFieldsAndTheLatestReminder) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({
      {.id = 300, .validInDays = 5, .title = "ENQ-1 Pumps", .firstName = "  Priya ", .email = "priya@example.com",
       .owner = "mary-ann", .issuedDaysAgo = 10},
      {.id = 301, .validInDays = 6},
      {.id = 302, .validInDays = 4},
  })));
  // 300: a later first reminder does not displace the second. 302: of two
  // finals, the later one.
  ASSERT_TRUE(db().run(
      "INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username) VALUES "
      "(300, 1, '2026-03-01 08:00:00', NULL), (300, 2, '2026-03-08 08:00:00', NULL), "
      "(300, 1, '2026-03-10 08:00:00', 'x'), "
      "(302, 3, '2026-02-01 08:00:00', NULL), (302, 3, '2026-02-03 09:30:00', NULL)"));

  auto rows = q().GetExpiringSoonQuotes(ctx, Value(std::int64_t{7}));
  ASSERT_TRUE(rows) << rows.error().text();
  // Valid for 4, 5 and 6 more days, the quotes come in the order 302, 300, 301. The indexes used
  // below follow from this: 0 is 302, 1 is 300 and 2 is 301.
  ASSERT_EQ(ids(*rows), (std::vector<std::int32_t>{302, 300, 301}));

  const auto& r = (*rows)[1];
  EXPECT_EQ(r.Username, "mary-ann");
  EXPECT_EQ(r.EnquiryID, 300);
  EXPECT_EQ(r.EnquiryRef, "ENQ-1 Pumps");
  EXPECT_EQ(r.CustomerName, "  Priya ");  // tidying is the display row's business
  EXPECT_EQ(r.CustomerEmail, "priya@example.com");
  // Issued 10 days ago and valid for 5 more makes 15 days between the two dates.
  EXPECT_EQ((r.ValidUntil.instant() - r.DateIssued.instant()), std::chrono::hours(24 * 15));
  EXPECT_TRUE(r.ValidUntil.zone().isUtc());
  EXPECT_EQ(r.LatestReminderType, 2);
  // The time must belong to the same reminder as the type; the newest date alone would give 10
  // March.
  EXPECT_EQ(r.LatestReminderSentTime.toString(), "2026-03-08T08:00:00Z");

  EXPECT_EQ((*rows)[0].LatestReminderType, 3);
  EXPECT_EQ((*rows)[0].LatestReminderSentTime.toString(), "2026-02-03T09:30:00Z");
  // Quote 301 has no reminders. The row then carries type 0 and the start of 1970 instead of NULL,
  // so callers must test the type before they use the time.
  EXPECT_EQ((*rows)[2].LatestReminderType, 0);
  EXPECT_EQ((*rows)[2].LatestReminderSentTime.toString(), "1970-01-01T00:00:00Z");
}

}  // namespace
