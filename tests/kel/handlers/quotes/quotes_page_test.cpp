// GET /go/quotes over a real socket: on a real database with fixture quotes,
// on a stopped one, and on stand-ins for faults a database cannot be made to
// show on demand (a failing first query, a client hanging up mid-query).
#include <atomic>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "internal/kel/email/mailer.hpp"
#include "internal/kel/handlers/quotes/quotes_handler.hpp"
#include "internal/kel/reminders/sql_reminder_database.hpp"
#include "tests/platform/http/test_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/quote_fixture.hpp"
#include "tests/support/smtp/mail_to.hpp"
#include "tests/support/smtp/smtp_fixture.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/test_database.hpp"

namespace {

namespace fs = std::filesystem;
using platform::core::Context;
using platform::core::Result;
using platform::core::Status;
using platform::core::Value;
using kel::testing::FixtureQuote;
using namespace std::chrono_literals;
namespace db = kel::db;
namespace rem = kel::reminders;

// A PageServer that is given no sender mails through this one. Every send comes back as an error,
// so a run started by accident shows up as a failure and not as mail.
struct NoMail final : handlers::EmailSender {
  Status SendTemplateEmail(const Context&, const std::string&, const std::string&, const std::string&, const Value&,
                           const std::vector<std::string>&, const std::vector<std::string>&) const override {
    return platform::core::fail("no mail in page tests");
  }
};

// The static is filled on the first call and then shared by every test in the process, so the
// returned reference stays valid while any server uses it. The path is relative: the tests must
// run from the directory that holds "templates".
const kel::templates::TemplateManager& pages() {
  static auto tm = kel::templates::NewTemplateManager("templates");
  EXPECT_TRUE(tm) << tm.error().text();
  return **tm;
}

// No reminder database: the page only reads the run's last outcome and rules.
struct NoReminders final : rem::ReminderDatabase {
  // An empty list is a success: a run on this database finds nothing due and ends without an
  // error.
  Result<std::vector<rem::DueQuote>> dueQuotes(const Context&, const rem::quoteReminderJob&, int) const override {
    return std::vector<rem::DueQuote>{};
  }
  Result<std::unique_ptr<rem::ReminderSession>> session(const Context&) const override {
    return platform::core::fail("no reminder database in this test");
  }
};

// The page served the way start-up serves it, with the process's one
// reminder run; that run reads `reminderDb` and mails through `sender` when
// they are given.
struct PageServer {
  // The two pointers may be null, and the run then binds to the members `none` and `mail`.
  // Whatever a test does pass in, it declares before the PageServer, so that these objects are
  // destroyed only after the server that uses them.
  PageServer(const handlers::QuoteQueries& q, const kel::templates::TemplateManager& tm = pages(),
             const handlers::DatabaseClock* clock = nullptr, rem::ReminderOptions options = {},
             const handlers::EmailSender* sender = nullptr, const rem::ReminderDatabase* reminderDb = nullptr)
      : reminders(reminderDb != nullptr ? *reminderDb : none, sender != nullptr ? *sender : mail, std::move(options)),
        handler(handlers::NewQuotesHandler(q, tm, reminders, clock)),
        server(route()) {}
  // The page at its path, as start-up routes it.
  platform::http::Router route() {
    platform::http::Router r;
    // The route captures `this`, so a PageServer has to stay where it was built: a moved or copied
    // one would leave the route pointing at the old object.
    r.exact("/go/quotes",
            [this](platform::http::ResponseWriter& w, const platform::http::Request& req) {
              handler.QuotesOutstandingView(w, req);
            },
            {"GET"});
    return r;
  }
  // Each call makes a new request, so a test can call it before and after a run and compare the
  // two pages.
  testhttp::Response get() { return testhttp::get(server.port(), "/go/quotes"); }
  // The order of these members matters. They are built top to bottom: `reminders` binds to `mail`
  // and `none`, `handler` takes `reminders`, and the route given to `server` calls `handler`.
  // Destruction goes the other way, so the server goes first, while everything it calls still
  // exists.
  NoMail mail;
  NoReminders none;
  rem::Reminders reminders;
  handlers::QuotesHandler handler;
  testhttp::TestServer server;
};

// The ids of the quote rows in one list section of the page, in page order.
std::vector<std::string> rowsOf(const std::string& page, const std::string& section) {
  // The search includes the closing quote of the attribute, so a section whose id merely begins
  // with this name does not match. A section that is absent gives an empty list, just as one
  // without rows does; a test that expects no rows must also look for the section's text.
  auto start = page.find("id=\"" + section + "\"");
  // When the section is missing, `start` is npos and this search finds nothing either; the check
  // below returns before the two are used.
  auto end = page.find("</section>", start);
  std::vector<std::string> ids;
  if (start == std::string::npos) return ids;
  // Without a closing tag `end` is npos and the length is huge, and substr then stops at the end
  // of the page.
  std::string part = page.substr(start, end - start);
  // The raw string needs its own delimiter because the pattern itself contains a parenthesis
  // followed by a quote, which would end a plain one.
  std::regex row(R"re(data-quote="(\d+)")re");
  // The iterator points into `part`, which is why the slice is a named string that outlives the
  // loop. The default-built `e` is the end marker, and group 1 is the number without the attribute
  // around it.
  for (std::sregex_iterator it(part.begin(), part.end(), row), e; it != e; ++it) ids.push_back((*it)[1]);
  return ids;
}

// Base of the tests that need the real database. Quotes are cleared before a test and not after
// it, so each one can count on exact ids and totals whatever the one before left behind.
class QuotesPageTest : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with quotes
    // left by another.
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
  }
  std::int64_t count(const std::string& sql) {
    // No COUNT can give -1, so a failed query cannot be mistaken for an empty table.
    std::int64_t n = -1;
    EXPECT_TRUE(pool().QueryRowContext(Context::background(), sql, {}).scan(n));
    return n;
  }
};

TEST_F(QuotesPageTest, BothListsInOrderWithTheirWording) {
  // The days sit on both sides of each limit: 7 is listed and 8 is not, -60 is listed and -61 is
  // not, and 0 still counts as expiring while -1 is expired. The rows go in out of order, so the
  // order on the page is not simply that of insertion.
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({
      {.id = 7, .validInDays = 7},  {.id = 1, .validInDays = 0},    {.id = 3, .validInDays = 3},
      {.id = 8, .validInDays = 8},  {.id = 31, .validInDays = -30}, {.id = 11, .validInDays = -1},
      {.id = 60, .validInDays = -60}, {.id = 61, .validInDays = -61},
  })));
  // Gives quote 31 a reminder of kind 2, which the page shows as "Second Reminder" with its date.
  // The other listed quotes have none, which is where "No Reminder" comes from.
  ASSERT_TRUE(db().run("INSERT INTO quote_reminders (quote_id, reminder_type, date_sent) VALUES (31, 2, '2026-01-05')"));
  handlers::DBQuoteQueries q(db::New(pool()));
  PageServer srv(q);
  auto r = srv.get();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header.get("Content-Type"), "text/html; charset=utf-8");
  // The nearest expiry comes first in both lists: here 0, 3 and 7 days ahead, below 1, 30 and 60
  // days back.
  EXPECT_EQ(rowsOf(r.body, "expiring-soon"), (std::vector<std::string>{"1", "3", "7"}));
  EXPECT_EQ(rowsOf(r.body, "recently-expired"), (std::vector<std::string>{"11", "31", "60"}));
  for (const char* words : {"expires today", "expires in 3 days", "expires in 7 days", "expired yesterday",
                            "expired 30 days ago", "expired 60 days ago", "Second Reminder", "No Reminder",
                            "2026-01-05"}) {
    // This looks through the whole page, so it shows that the wording occurs but not in which row.
    // The zone test below checks wording row by row with rowOf.
    EXPECT_NE(r.body.find(words), std::string::npos) << words;
  }
}

// The markup of one quote's row on the page.
std::string rowOf(const std::string& page, int id) {
  // The closing quote in the search text keeps id 1 from matching the row of quote 11. The slice
  // starts inside the row's opening markup and ends before its closing tag.
  auto start = page.find("data-quote=\"" + std::to_string(id) + "\"");
  // An absent row gives an empty string, in which no wording can be found, so the caller's check
  // fails and prints nothing for the row.
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("</tr>", start) - start);
}

// Sets $TZ for the life of the scope, the way the service would be started.
struct ServiceZone {
  // The environment belongs to the whole process, so it must not change while another thread reads
  // it. The test declares the zone before its server: the server starts after the change and is
  // gone before the old value comes back.
  explicit ServiceZone(const std::string& tz) {
    // The value is copied into a string, because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) saved = old;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
  }
  // Runs on a failed ASSERT too, since that returns from the test body, so a failing combination
  // does not leave its zone to later tests. tzset makes the C library read the restored value.
  ~ServiceZone() {
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // Empty when TZ was not set at all, which is not the same as set to an empty string: the first
  // is undone by unsetenv, the second by setenv.
  std::optional<std::string> saved;
};

// A POSIX rule for a zone of +10 whose clocks go forward at 02:00 today.
std::string zoneChangingToday() {
  // Adding the ten hours to UTC gives the zone's own standard time, so the floor below yields the
  // date there. At 15:00 UTC on 1 March that is 01:00 on 2 March.
  auto local = std::chrono::system_clock::now() + 10h;
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{day};
  auto jan1 = std::chrono::sys_days{ymd.year() / 1 / 1};
  auto n = (day - jan1).count();  // zero-based, 29 February counted
  // POSIX writes offsets with the sign reversed, so -10 means ten hours ahead of UTC, and summer
  // time without an offset is one hour more. Summer time ends 120 days on, wrapped round the year:
  // on 31 December of a common year n is 364, and (364 + 120) % 365 = 119 is 30 April. Without the
  // wrap the day could pass the rule's upper limit of 365.
  return fmt::format("XST-10XDT,{}/2,{}/3", n, (n + 120) % 365);
}

// The lists are chosen by the database's date, so the wording counts from it
// too, whatever zone the service runs in.
TEST_F(QuotesPageTest, WordingCountsFromTheDatabasesToday) {
  // The outer two lie 23 hours apart, so except between 12:00 and 13:00 UTC they are on different
  // dates. At 15:00 UTC it is 02:00 tomorrow at +11:00 but 03:00 today at -12:00.
  const char* databaseZones[] = {"+00:00", "+11:00", "-12:00"};
  // The same offsets in POSIX form, again with the sign reversed: "<+11>-11" is eleven hours ahead
  // of UTC. The angle brackets are needed because the names contain a sign and digits.
  const std::string serviceZones[] = {"UTC", "<+11>-11", "<-12>12", zoneChangingToday()};
  for (const char* dbZone : databaseZones) {
    for (const auto& serviceZone : serviceZones) {
      SCOPED_TRACE(std::string("database ") + dbZone + ", service TZ=" + serviceZone);
      ServiceZone zone(serviceZone);
      // One session in the database's zone: its CURRENT_DATE dates the
      // fixture and chooses the lists; rolled back at the end. The zone is
      // session state a rollback keeps, so the session is this test's own
      // and is closed after, never handed back to the shared pool.
      auto cfg = db().config();
      cfg.maxIdle = 0;
      auto own = platform::sql::Pool::open(cfg);
      ASSERT_TRUE(own) << own.error().text();
      auto tx = (*own)->begin(Context::background());
      ASSERT_TRUE(tx) << tx.error().text();
      ASSERT_TRUE((*tx)->ExecContext(Context::background(), std::string("SET time_zone = '") + dbZone + "'", {}));
      // Today, tomorrow and yesterday are the days where a slip of one changes both the list and
      // the wording: a quote that expires today would read as tomorrow's or yesterday's.
      std::string fixture = kel::testing::insertQuotes({{.id = 1, .validInDays = 0},
                                                        {.id = 2, .validInDays = 1},
                                                        {.id = 3, .validInDays = -1}});
      // Runs the fixture one statement at a time, without the semicolon. Whatever follows the last
      // ";\n" would be dropped, so every statement of the fixture has to end with that pair.
      for (std::size_t at = 0, end; (end = fixture.find(";\n", at)) != std::string::npos; at = end + 2) {
        ASSERT_TRUE((*tx)->ExecContext(Context::background(), fixture.substr(at, end - at), {}));
      }
      handlers::DBQuoteQueries q(db::New(**tx));
      // The clock asks over the same transaction as the queries. On another connection it would
      // answer in that session's zone, and the lists and the wording could count from different
      // days.
      handlers::SQLDatabaseClock clock(**tx);
      PageServer srv(q, pages(), &clock);
      auto r = srv.get();
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(rowsOf(r.body, "expiring-soon"), (std::vector<std::string>{"1", "2"}));
      EXPECT_EQ(rowsOf(r.body, "recently-expired"), (std::vector<std::string>{"3"}));
      EXPECT_NE(rowOf(r.body, 1).find("expires today"), std::string::npos) << rowOf(r.body, 1);
      EXPECT_NE(rowOf(r.body, 1).find("badge-today"), std::string::npos) << rowOf(r.body, 1);
      EXPECT_NE(rowOf(r.body, 2).find("expires tomorrow"), std::string::npos) << rowOf(r.body, 2);
      // The number cell holds the distance without a sign: it is 1 for tomorrow here and 1 again
      // for yesterday below. The wording alone tells the two apart.
      EXPECT_NE(rowOf(r.body, 2).find("<td class=\"num\">1</td>"), std::string::npos) << rowOf(r.body, 2);
      EXPECT_NE(rowOf(r.body, 3).find("expired yesterday"), std::string::npos) << rowOf(r.body, 3);
      EXPECT_NE(rowOf(r.body, 3).find("<td class=\"num\">1</td>"), std::string::npos) << rowOf(r.body, 3);
    }
  }
}

// The database's clock is asked once and then kept as an offset until it is
// older than the refresh time; a failure to ask is the page's error.
TEST(DatabaseToday, KeepsTheOffsetUntilItIsStale) {
  // A clock that runs eleven hours ahead of this process, counts how often it is asked and can be
  // told to fail.
  struct CountingClock final : handlers::DatabaseClock {
    Result<platform::core::DateTime> Now(const Context&) const override {
      ++asked;
      if (failing) return platform::core::fail("Lost connection to server during query");
      return platform::core::DateTime(platform::core::DateTime::now().instant() + 11h);
    }
    // Mutable because Now is const in the interface.
    mutable std::atomic<int> asked{0};
    bool failing = false;
  } clock;
  // Three calls in a row fall well within the minute, so the first asks and the other two use the
  // kept offset.
  handlers::DatabaseToday kept(clock, std::chrono::minutes(1));
  for (int i = 0; i < 3; ++i) {
    auto now = kept.now(Context::background());
    ASSERT_TRUE(now) << now.error().text();
    // The answer must be this process's present time plus the offset, not the instant the clock
    // once gave. The five seconds allow for a slow machine.
    auto want = platform::core::DateTime::now().instant() + 11h;
    EXPECT_LT(std::chrono::abs(now->instant() - want), 5s);
  }
  EXPECT_EQ(clock.asked.load(), 1);

  // With a refresh time of zero the offset is stale at once, so each call asks. Its first ask
  // fails, when it has no earlier offset to fall back on.
  handlers::DatabaseToday fresh(clock, std::chrono::seconds(0));
  clock.failing = true;
  auto failed = fresh.now(Context::background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Lost connection to server during query");
  clock.failing = false;
  // A failure is not kept: the next call asks again and succeeds.
  ASSERT_TRUE(fresh.now(Context::background()));
  ASSERT_TRUE(fresh.now(Context::background()));
  // One ask by `kept`, then three by `fresh`: the failed one and the two that succeeded.
  EXPECT_EQ(clock.asked.load(), 4);
}

using kel::testing::mailTo;

// The next reminder and the catch-up of a missed day as one table: the
// page's "Next reminder" column, and what a real run then sends and records,
// each quote on the real database with its reminders so far.
TEST_F(QuotesPageTest, NextReminderAndCatchUpFollowOneSetOfRules) {
  // Kind 1 falls 7 days before expiry, kind 2 falls 7 days after it and kind 3 falls 60 days after
  // it. From today that is validInDays - 7, + 7 and + 60: for a quote valid 5 more days the first
  // was due 2 days ago, the second comes in 12 days and the third in 65.
  struct Case {
    const char* name;
    // Negative once the quote has expired.
    int validInDays;
    std::vector<int> recorded;  // kinds already sent
    // How many days late a missed kind may still go out. With 3, a quote at 5 days is 2 days late
    // for its first reminder and gets it; one at 3 days is 4 days late and goes on to the second.
    int catchupDays;
    int next;      // its kind, 0: "no further reminder"
    int inDays;    // and its day, from the database's today
    // By default the quote was issued long before its first reminder's day. One row sets 1: with 5
    // days left the first was due two days ago, before the quote was issued yesterday, so that
    // reminder does not apply.
    int issuedDaysAgo = 90;
  } cases[] = {
      {"first reminder ahead", 10, {}, 0, 1, 3},
      {"first reminder today", 7, {}, 0, 1, 0},
      {"first missed, no catch-up: the second is next", 5, {}, 0, 2, 12},
      {"first missed two days ago, caught up", 5, {}, 3, 1, 0},
      {"first missed beyond the catch-up days", 3, {}, 3, 2, 10},
      {"first sent: the second", 7, {1}, 0, 2, 14},
      {"second missed yesterday, caught up", -8, {1}, 1, 2, 0},
      {"never caught up once a later kind is sent", 5, {2}, 3, 3, 65},
      {"second today although the first never went", -7, {}, 0, 2, 0},
      {"third missed, no catch-up: nothing further", -61, {}, 0, 0, 0},
      {"third missed yesterday, caught up", -61, {1, 2}, 1, 3, 0},
      {"third sent: nothing further", -60, {3}, 5, 0, 0},
      {"past the last catch-up day", -70, {}, 5, 0, 0},
      // A kind is caught up only while it is still the one the quote is due for.
      {"expired a week ago: the second today, never a late first", -7, {}, 14, 2, 0},
      {"expired yesterday: no late \"Expires Soon\"", -1, {}, 8, 2, 6},
      {"issued after the first's day: never the first", 5, {}, 3, 2, 12, 1},
      {"the third's day has come: no late second", -60, {1}, 60, 3, 0},
  };
  // One mail server takes the mail of every case, so each case counts the difference and not the
  // total.
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  rem::SQLReminderDatabase reminderDb(pool(), {});
  handlers::SQLDatabaseClock clock(pool());
  const int id = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp clears only once per test, while every case here uses the same quote id, so what the
    // case before stored has to go first.
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
    ASSERT_TRUE(db().run(
        kel::testing::insertQuotes({{.id = id, .validInDays = c.validInDays, .issuedDaysAgo = c.issuedDaysAgo}})));
    for (int kind : c.recorded) {
      ASSERT_TRUE(db().run(fmt::format("INSERT INTO quote_reminders (quote_id, reminder_type, date_sent) "
                                       "VALUES ({}, {}, NOW() - INTERVAL 30 DAY)", id, kind)));
    }
    std::vector<std::string> lines;
    rem::ReminderOptions options;
    options.catchupDays = c.catchupDays;
    // Keeps the run's lines, so that a wrong number of mails is reported together with what the
    // run said.
    options.out = [&](std::string_view l) { lines.emplace_back(l); };
    // The catch-up days are handed over when the server is built, so each case needs a server of
    // its own.
    PageServer srv(q, pages(), &clock, options, &mail, &reminderDb);

    // The page, for a quote in its windows.
    if (c.validInDays >= -60 && c.validInDays <= 7) {
      // Quotes at 10, -61 and -70 days are in neither list, so for those cases the run below is
      // the only check.
      auto r = srv.get();
      ASSERT_EQ(r.status, 200) << r.body;
      std::string row = rowOf(r.body, id);
      if (c.next != 0) {
        std::string when = c.inDays == 0 ? "today" : c.inDays == 1 ? "tomorrow" : fmt::format("in {} days", c.inDays);
        EXPECT_NE(row.find(handlers::reminderTypeString(c.next) + "</span>"), std::string::npos) << row;
        // The tags around the text make it match the whole content of the time element, not the
        // same words somewhere else in the row.
        EXPECT_NE(row.find(">" + when + "</time>"), std::string::npos) << row;
      } else {
        EXPECT_NE(row.find("no further reminder"), std::string::npos) << row;
      }
    }

    // The run sends exactly what is due today, and nothing else.
    const auto mailsBefore = smtp.messages().size();
    srv.handler.DailyQuoteExpirationCheck();
    // Both halves are needed: rows with no further reminder also carry 0 in inDays, and without
    // the first half they would count as due today.
    const bool dueToday = c.next != 0 && c.inDays == 0;
    EXPECT_EQ(smtp.messages().size() - mailsBefore, dueToday ? 1u : 0u) << fmt::format("{}", fmt::join(lines, "\n"));
    // Counts every kind, so a reminder recorded under the wrong kind, or one too many, is noticed.
    // The check below then makes sure that the new one is of the expected kind.
    auto recorded = count(fmt::format("SELECT COUNT(*) FROM quote_reminders WHERE quote_id = {}", id));
    EXPECT_EQ(recorded, static_cast<std::int64_t>(c.recorded.size()) + (dueToday ? 1 : 0));
    if (dueToday) {
      EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM quote_reminders WHERE quote_id = {} AND reminder_type = {}",
                                       id, c.next)),
                1);
    }
  }
}

// The strip shows this process's last run: nothing before the first, then
// its figures and its failure lines, escaped.
TEST_F(QuotesPageTest, TheRunStripShowsTheLastRunEscaped) {
  // Both quotes are due for their first reminder today. The address of quote 8 makes its send fail
  // and, because the failure line quotes it, brings markup into the strip.
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({
      {.id = 7, .validInDays = 7, .email = "ann@cust.test"},
      {.id = 8, .validInDays = 7, .email = "x<script>alert(1)</script>@cust.test"},
  })));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  rem::SQLReminderDatabase reminderDb(pool(), {});
  rem::ReminderOptions options;
  // The lines are thrown away: this test reads the outcome from the page.
  options.out = [](std::string_view) {};
  PageServer srv(q, pages(), nullptr, options, &mail, &reminderDb);
  auto before = srv.get();
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_NE(before.body.find("Reminder run on this server"), std::string::npos);
  EXPECT_NE(before.body.find("no run yet since start"), std::string::npos);

  srv.handler.DailyQuoteExpirationCheck();
  auto after = srv.get();
  ASSERT_EQ(after.status, 200) << after.body;
  // The search text leaves the class attribute open, because a failed run adds a further class to
  // it.
  auto start = after.body.find("<aside class=\"run-strip");
  ASSERT_NE(start, std::string::npos) << after.body;
  // Cut down to the strip, so that the quote list, which also holds quote 8, cannot satisfy the
  // checks below.
  std::string strip = after.body.substr(start, after.body.find("</aside>", start) - start);
  EXPECT_EQ(strip.find("no run yet"), std::string::npos) << strip;
  for (const char* shown : {">1 sent<", ">0 already sent<", ">1 failed<", "run-strip-failed",
                            "Error sending FirstReminder for quote 8: failed to send email: ",
                            "x&lt;script&gt;alert(1)&lt;/script&gt;@cust.test"}) {
    EXPECT_NE(strip.find(shown), std::string::npos) << shown << "\n" << strip;
  }
  // Looks through the whole page, lists included, so the page's own markup must not contain a bare
  // script tag either.
  EXPECT_EQ(after.body.find("<script>"), std::string::npos);
  // The mail to quote 7 alone was accepted, which agrees with the one sent and one failed above.
  EXPECT_EQ(smtp.messages().size(), 1u);
}

TEST_F(QuotesPageTest, EmptyListsShowTheirEmptyState) {
  handlers::DBQuoteQueries q(db::New(pool()));
  PageServer srv(q);
  auto r = srv.get();
  ASSERT_EQ(r.status, 200) << r.body;
  // A missing section would give no rows as well, so the two texts below are what proves that the
  // lists were really rendered.
  EXPECT_TRUE(rowsOf(r.body, "expiring-soon").empty());
  EXPECT_NE(r.body.find("No quotes expire in the next 7 days."), std::string::npos);
  EXPECT_NE(r.body.find("No quotes expired in the last 60 days."), std::string::npos);
}

TEST_F(QuotesPageTest, HostileNamesAndTitlesAreEscaped) {
  // Each field tries another way out of its place: a script element, an image with a handler, a
  // script address that also closes its attribute, and an owner that closes an attribute and opens
  // a tag.
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({
      {.id = 5,
       .validInDays = 2,
       .title = "<script>alert('title')</script>",
       .firstName = "<img src=x onerror=alert(1)>",
       .email = "javascript:alert(1)//\"><svg onload=alert(2)>",
       .owner = "\"><b>owner</b>"},
  })));
  handlers::DBQuoteQueries q(db::New(pool()));
  PageServer srv(q);
  auto r = srv.get();
  ASSERT_EQ(r.status, 200) << r.body;
  // These pieces are longer than a bare tag name, so markup that belongs to the page itself does
  // not set them off.
  for (const char* raw : {"<script>alert", "<img src=x", "<svg onload", "<b>owner", "\"><svg", "\"><b>"}) {
    EXPECT_EQ(r.body.find(raw), std::string::npos) << raw;
  }
  // Stops at the parenthesis, so the check does not depend on how the apostrophe after it is
  // escaped.
  EXPECT_NE(r.body.find("&lt;script&gt;alert("), std::string::npos);
  EXPECT_NE(r.body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

TEST(QuotesPage, StoppedDatabaseAnswers500WithTheErrorText) {
  // Takes a port that was just free, so nothing is expected to answer on it and connecting fails
  // quickly.
  platform::sql::Config cfg{.host = "127.0.0.1", .port = std::to_string(kel::testing::freePort()), .user = "kel",
                            .password = "", .schema = "kel"};
  // Opening the pool succeeds without a server, so the fault first appears when the page runs its
  // query.
  auto pool = platform::sql::Pool::open(cfg);
  ASSERT_TRUE(pool) << pool.error().text();
  handlers::DBQuoteQueries q(db::New(**pool));
  PageServer srv(q);
  auto r = srv.get();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header.get("X-Content-Type-Options"), "nosniff");
  // The same query is asked directly to learn the error's exact text, which spares the test from
  // spelling out the client library's message. The page answers with that text and a newline.
  auto direct = db::New(**pool).GetExpiringSoonQuotes(Context::background(), Value(std::int64_t{7}));
  ASSERT_FALSE(direct);
  EXPECT_EQ(r.body, direct.error().text() + "\n");
}

// Answers the lists from memory, fails where told, and notes what was asked.
struct StandInQueries final : handlers::QuoteQueries {
  // Stands for the first query of the page. A test replaces it before it builds the server; the
  // default is an empty list without an error.
  std::function<Result<std::vector<db::GetExpiringSoonQuotesRow>>(const Context&)> soon = [](const Context&) {
    return std::vector<db::GetExpiringSoonQuotesRow>{};
  };
  // Atomic because the server's side counts while the test reads, and mutable because the queries
  // are const.
  mutable std::atomic<int> expiredCalls{0};

  Result<std::vector<db::GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(const Context& ctx,
                                                                          const Value&) const override {
    return soon(ctx);
  }
  Result<std::vector<db::GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(const Context&,
                                                                                const Value&) const override {
    ++expiredCalls;
    return std::vector<db::GetRecentlyExpiredQuotesRow>{};
  }
  Result<std::vector<db::GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(const Context&,
                                                                                    const Value&) const override {
    return std::vector<db::GetExpiringSoonQuotesOnDayRow>{};
  }
  Result<std::vector<db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context&, const Value&) const override {
    return std::vector<db::GetRecentlyExpiredQuotesOnDayRow>{};
  }
};

TEST(QuotesPage, AFailingFirstQueryNeverRunsTheSecond) {
  StandInQueries q;
  // The error carries the database's own wording, and the page must pass it on unchanged apart
  // from the newline at its end.
  q.soon = [](const Context&) -> Result<std::vector<db::GetExpiringSoonQuotesRow>> {
    return platform::core::fail("Error 1146 (42S02): Table 'kel.quotes' doesn't exist");
  };
  PageServer srv(q);
  auto r = srv.get();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Error 1146 (42S02): Table 'kel.quotes' doesn't exist\n");
  EXPECT_EQ(q.expiredCalls.load(), 0);
}

TEST(QuotesPage, ARenderFailureAfterThePageStartedKeepsThe200) {
  // A copy of the page set whose quotes page fails halfway through.
  fs::path dir = fs::temp_directory_path() / ("kel-pages-" + std::to_string(::getpid()));
  // Removes what an earlier process with the same id may have left, so the copy starts clean.
  fs::remove_all(dir);
  fs::copy("templates", dir, fs::copy_options::recursive);
  // The stream is a temporary, so the file is written and closed by the end of the statement,
  // before the templates are loaded. The lists are empty in this test, so asking for element 5
  // fails after the first paragraph has been written.
  std::ofstream(dir / "quotes" / "index.html", std::ios::trunc)
      << R"({{define "content"}}<p>before the failure</p>{{index .ExpiringSoonQuotes 5}}<p>never</p>{{end}})";
  auto tm = kel::templates::NewTemplateManager(dir.string());
  // The templates are in memory by now. Removing the copy before the check below cleans up even
  // when loading failed.
  fs::remove_all(dir);
  ASSERT_TRUE(tm) << tm.error().text();

  StandInQueries q;
  PageServer srv(q, **tm);
  auto r = srv.get();
  // The page had begun when the failure came, so the status and content type already stand. The
  // error text can only follow what was written, as the last checks show.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<p>before the failure</p>"), std::string::npos);
  EXPECT_EQ(r.body.find("never"), std::string::npos);
  ASSERT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.back(), '\n');
  EXPECT_NE(r.body.find("index out of range"), std::string::npos) << r.body;
}

TEST(QuotesPage, AClientHangingUpCancelsItsQuery) {
  // The promises are declared before the server, because the query refers to them and may run as
  // long as the server does.
  std::promise<void> entered;
  std::promise<bool> sawCancel;
  StandInQueries q;
  q.soon = [&](const Context& ctx) -> Result<std::vector<db::GetExpiringSoonQuotesRow>> {
    // A promise can be set once, and a second call would throw, so this test must make exactly one
    // request.
    entered.set_value();
    // Guarded so that a regression fails instead of hanging the run.
    kel::testing::eventually([&] { return ctx.done(); }, 20s);
    sawCancel.set_value(ctx.done());
    return platform::core::fail(ctx.done() ? ctx.err()->text() : "not cancelled");
  };
  PageServer srv(q);
  auto cancelled = sawCancel.get_future();
  {
    // A bare connection, because the usual helper returns only with a response, and this client
    // has to leave before there is one.
    testhttp::Conn c(srv.server.port());
    c.send("GET /go/quotes HTTP/1.1\r\nHost: test\r\n\r\n");
    // Waits until the query is running. A client that left sooner might be noticed before the
    // query began, and the test would prove nothing about cancelling it.
    entered.get_future().wait();
  }  // the client hangs up here
  // Blocks until the query has given its answer, which comes after about 20 seconds at the latest.
  EXPECT_TRUE(cancelled.get());
  EXPECT_EQ(q.expiredCalls.load(), 0);
}

}  // namespace
