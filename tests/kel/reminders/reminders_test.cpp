// The reminder run end to end: real MariaDB, the real SMTP server of the
// test fixture, and stand-ins only where a fault must be made on demand.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/kel/email/email_service.hpp"
#include "internal/kel/handlers/quotes/quote_queries.hpp"
#include "internal/kel/reminders/reminders.hpp"
#include "tests/support/smtp/scripted_server.hpp"
#include "tests/support/quote_fixture.hpp"
#include "tests/support/smtp/mail_to.hpp"
#include "tests/support/smtp/smtp_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace {

using platform::core::Context;
using platform::core::Map;
using platform::core::Result;
using platform::core::Value;
using kel::testing::FixtureQuote;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace db = kel::db;
namespace rem = kel::reminders;
using Reminders = kel::reminders::Reminders;

using kel::testing::mailTo;

// The run's lines, as it wrote them.
struct Lines {
  std::mutex mu;
  std::vector<std::string> all;
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      all.emplace_back(l);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(all, {});
  }
};

// The real query object, with a fault put in where a test asks for one.
struct Faulty final : handlers::DBQuoteQueries {
  explicit Faulty(db::Queries q) : handlers::DBQuoteQueries(q) {}
  bool failExpiredOnDay = false;
  bool failInsert = false;
  mutable std::atomic<int> lookups{0};

  Result<std::vector<db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context& c, const Value& v) const override {
    if (failExpiredOnDay && *v.asInt() == 7) return platform::core::fail("connection refused by the test");
    return handlers::DBQuoteQueries::GetRecentlyExpiredQuotesOnDay(c, v);
  }
  Result<std::vector<db::QuoteReminder>> GetQuoteRemindersByType(
      const Context& c, const db::GetQuoteRemindersByTypeParams& a) const override {
    ++lookups;
    return handlers::DBQuoteQueries::GetQuoteRemindersByType(c, a);
  }
  Result<db::ExecResult> InsertQuoteReminder(const Context& c, const db::InsertQuoteReminderParams& a) const override {
    if (failInsert) return platform::core::fail("table is read-only for the test");
    if (beforeInsert) std::exchange(beforeInsert, nullptr)();
    return handlers::DBQuoteQueries::InsertQuoteReminder(c, a);
  }
  mutable std::function<void()> beforeInsert;
};

// The real mail service, with something done just before or after its send.
struct Intercepted final : rem::EmailSender {
  explicit Intercepted(const rem::EmailSender& real) : real(real) {}
  platform::core::Status SendTemplateEmail(const Context& ctx, const std::string& to, const std::string& subject,
                                           const std::string& name, const Value& data,
                                           const std::vector<std::string>& ccs,
                                           const std::vector<std::string>& bccs) const override {
    if (before) std::exchange(before, nullptr)();
    auto st = real.SendTemplateEmail(ctx, to, subject, name, data, ccs, bccs);
    if (after) std::exchange(after, nullptr)();
    return st;
  }
  const rem::EmailSender& real;
  mutable std::function<void()> before, after;
};

rem::ReminderOptions withOut(Lines& lines) {
  rem::ReminderOptions o;
  o.out = lines.sink();
  return o;
}

rem::ReminderOptions withLocks(Lines& lines, const rem::ReminderLocks& locks) {
  auto o = withOut(lines);
  o.locks = &locks;
  return o;
}

class RemindersTest : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
  }
  // Ends every connection to this test's schema but the one that asks, as a
  // database restart or a proxy's idle limit would.
  void killConnections() {
    auto admin = platform::sql::Pool::open(db().config());
    ASSERT_TRUE(admin);
    auto rows = (*admin)->QueryContext(
        Context::background(),
        "SELECT id FROM information_schema.processlist WHERE db = DATABASE() AND id <> CONNECTION_ID()", {});
    ASSERT_TRUE(rows) << rows.error().text();
    std::vector<std::int64_t> ids;
    while (rows->next()) {
      std::int64_t id = 0;
      ASSERT_TRUE(rows->scan(id));
      ids.push_back(id);
    }
    (void)rows->close();
    for (auto id : ids) (void)(*admin)->ExecContext(Context::background(), fmt::format("KILL {}", id), {});
  }
  // A pool logged in as a user of this schema with only the given rights.
  std::unique_ptr<platform::sql::Pool> poolWith(const std::string& grants) {
    auto c = db().config();
    std::string user = "u_" + c.schema;
    EXPECT_TRUE(db().run(fmt::format("DROP USER IF EXISTS '{0}'@'%'; CREATE USER '{0}'@'%' IDENTIFIED BY 'pw'; "
                                     "GRANT {1} ON `{2}`.* TO '{0}'@'%'",
                                     user, grants, c.schema)));
    c.user = user;
    c.password = "pw";
    auto p = platform::sql::Pool::open(c);
    EXPECT_TRUE(p);
    return std::move(*p);
  }
  // quote_id:reminder_type:username-or-NULL of every recorded reminder.
  std::vector<std::string> recorded() {
    auto rows = pool().QueryContext(
        Context::background(),
        "SELECT quote_id, reminder_type, COALESCE(username, 'NULL'), date_sent > NOW() - INTERVAL 1 DAY "
        "FROM quote_reminders ORDER BY quote_id, reminder_type, id",
        {});
    std::vector<std::string> out;
    EXPECT_TRUE(rows) << rows.error().text();
    if (!rows) return out;
    while (rows->next()) {
      std::int64_t q = 0, t = 0, recent = 0;
      std::string user;
      EXPECT_TRUE(rows->scan(q, t, user, recent));
      out.push_back(fmt::format("{}:{}:{}{}", q, t, user, recent ? "" : ":old"));
    }
    (void)rows->close();
    return out;
  }
};

TEST_F(RemindersTest, SendsRecordsAndThenSaysAlreadySent) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({
      {.id = 7, .validInDays = 7, .title = "ENQ-7 Pumps", .firstName = " Ann ", .email = "ann@cust.test"},
      {.id = 93, .validInDays = -7, .title = "ENQ-93", .email = "bob@cust.test", .issuedDaysAgo = 40},
      {.id = 60, .validInDays = -60, .title = "ENQ-60", .email = "cy@cust.test"},
      {.id = 6, .validInDays = 6, .email = "not-due@cust.test"},
      {.id = 61, .validInDays = -61, .email = "not-due@cust.test"},
  })));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  Lines lines;
  Reminders h(q, mail, withOut(lines));

  h.run();
  EXPECT_THAT(lines.take(), ElementsAre("Running DailyQuoteExpirationCheck...",
                                        "FirstReminder sent and recorded for quote 7",
                                        "SecondReminder sent and recorded for quote 93",
                                        "ThirdReminder sent and recorded for quote 60"));
  auto msgs = smtp.messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_THAT(msgs[0].recipients, ElementsAre("ann@cust.test"));
  EXPECT_THAT(msgs[0].data, HasSubstr("Subject: Reminder: Quote ENQ-7 Pumps Expires Soon"));
  EXPECT_THAT(msgs[1].data, HasSubstr("Subject: Follow-Up: Quote ENQ-93 Expired"));
  EXPECT_THAT(msgs[2].data, HasSubstr("Subject: Final Reminder: Quote ENQ-60 Closed"));
  EXPECT_THAT(recorded(), ElementsAre("7:1:NULL", "60:3:NULL", "93:2:NULL"));

  // The same day again: nothing sent, nothing recorded, one line each.
  h.run();
  EXPECT_THAT(lines.take(),
              ElementsAre("Running DailyQuoteExpirationCheck...",
                          "Error sending FirstReminder for quote 7: reminder of type FirstReminder already sent for quote 7",
                          "Error sending SecondReminder for quote 93: reminder of type SecondReminder already sent for quote 93",
                          "Error sending ThirdReminder for quote 60: reminder of type ThirdReminder already sent for quote 60"));
  EXPECT_EQ(smtp.messages().size(), 3u);
  EXPECT_EQ(recorded().size(), 3u);
}

TEST_F(RemindersTest, MailDataUsesShortDates) {
  using platform::core::DateTime;
  EXPECT_EQ(rem::mailDate(DateTime::fromCivil({2026, 3, 14, 0, 0, 0})), "14/03/2026");
  EXPECT_EQ(rem::mailDate(DateTime()), "");

  // A quote issued in 1970 has no submission date: the display row's empty text.
  // One with a zero day, as the server's default mode stores it, reads as the
  // zero date and holds up nothing.
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 8, .validInDays = 7, .email = "d@cust.test"},
                                                   {.id = 9, .validInDays = 7, .email = "e@cust.test"}})));
  ASSERT_TRUE(db().run("UPDATE quotes SET date_issued = '1970-05-01' WHERE document_id = 8"));
  ASSERT_TRUE(db().run("UPDATE quotes SET date_issued = '2026-01-00' WHERE document_id = 9"));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  Lines lines;
  Reminders(q, mail, withOut(lines)).run();
  auto msgs = smtp.messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_THAT(msgs[0].data + msgs[1].data, Not(HasSubstr("1970")));
}

TEST_F(RemindersTest, ARefusedMailRecordsNothingAndTheNextRunSends) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7, .validInDays = 7, .email = "ann@cust.test"}})));
  kel::testing::SmtpServerOptions refuseAnn;
  refuseAnn.rejectRecipients = {"ann@cust.test"};
  kel::testing::SmtpServer refusing(refuseAnn);
  auto mail = mailTo(refusing.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  Lines lines;
  Reminders h(q, mail, withOut(lines));
  h.run();
  auto first = lines.take();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_THAT(first[1], StartsWith("Error sending FirstReminder for quote 7: failed to send email: "));
  EXPECT_TRUE(recorded().empty());

  kel::testing::SmtpServer accepting;
  mail.SMTPPort = accepting.port();
  h.run();
  EXPECT_THAT(lines.take(), ElementsAre("Running DailyQuoteExpirationCheck...",
                                        "FirstReminder sent and recorded for quote 7"));
  EXPECT_THAT(recorded(), ElementsAre("7:1:NULL"));
}

TEST_F(RemindersTest, FaultsAreOneLineAndTheRunGoesOn) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({
      {.id = 7, .validInDays = 7, .email = "ann@cust.test"},
      {.id = 17, .validInDays = 7, .email = ""},
      {.id = 27, .validInDays = 7, .email = " \t "},
      {.id = 93, .validInDays = -7, .email = "bob@cust.test"},
      {.id = 60, .validInDays = -60, .email = "cy@cust.test"},
  })));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  Faulty q(db::New(pool()));
  q.failExpiredOnDay = true;
  q.failInsert = true;
  Lines lines;
  Reminders(q, mail, withOut(lines)).run();
  auto got = lines.take();
  std::sort(got.begin() + 1, got.begin() + 4);  // rule 1's quotes share a day: the server's order
  EXPECT_THAT(got, ElementsAre("Running DailyQuoteExpirationCheck...",
                               "Error sending FirstReminder for quote 17: recipient email is required",
                               "Error sending FirstReminder for quote 27: recipient email is required",
                               "Error sending FirstReminder for quote 7: failed to record reminder: table is read-only for the test",
                               "Error getting quotes for day offset -7: connection refused by the test",
                               "Error sending ThirdReminder for quote 60: failed to record reminder: table is read-only for the test"));
  // Not recorded, so not sent: a later run tries again.
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_TRUE(recorded().empty());
}

TEST_F(RemindersTest, ChecksComeInOrderAndKeepTheirCause) {
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  Faulty q(db::New(pool()));
  Reminders h(q, mail);
  Value data(Map{});
  auto ctx = Context::background();
  struct Case {
    const char* name;
    std::string recipient;
    std::int64_t kind;
    Value data;
    std::string want;
  } cases[] = {
      {"blank recipient first", "  ", 9, Value(), "recipient email is required"},
      {"then absent data", "a@b.test", 9, Value(), "template data is required"},
      {"then the kind", "a@b.test", 4, data, "invalid reminder type: UnknownReminder"},
      {"kind 0", "a@b.test", 0, data, "invalid reminder type: UnknownReminder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = h.send(ctx, 1, {c.kind}, c.recipient, "s", "quotes/first_reminder.html", c.data, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.want);
  }
  EXPECT_EQ(q.lookups.load(), 0);  // none of them touched the database
  EXPECT_TRUE(smtp.messages().empty());

  // A user name is recorded when given; a failing record keeps its cause.
  ASSERT_TRUE(h.send(ctx, 5, rem::SecondReminder, "a@b.test", "s",
                                       "quotes/second_reminder.html", data, std::string("jsmith")));
  EXPECT_THAT(recorded(), ElementsAre("5:2:jsmith"));
  q.failInsert = true;
  auto st = h.send(ctx, 6, rem::FirstReminder, "a@b.test", "s", "quotes/first_reminder.html",
                                     data, {});
  ASSERT_FALSE(st);
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().cause()->text(), "table is read-only for the test");
}

// Another run (here or in another process) holding the quote's lock makes
// this one skip the reminder with an error; once it is free the send goes on.
TEST_F(RemindersTest, AHeldLockSkipsTheReminderForALaterRun) {
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  rem::SQLReminderLocks locks(pool(), 1);
  Lines lines;
  Reminders h(q, mail, withLocks(lines, locks));
  auto ctx = Context::background();
  Value data(Map{});
  auto other = locks.acquire(ctx, 9, 1);
  ASSERT_TRUE(other) << other.error().text();
  auto st = h.send(ctx, 9, rem::FirstReminder, "a@b.test", "s", "quotes/first_reminder.html",
                                     data, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "failed to lock reminder: another run is sending this reminder for quote 9");
  EXPECT_TRUE(smtp.messages().empty());
  // Another kind of the same quote is not held up.
  EXPECT_TRUE(h.send(ctx, 9, rem::SecondReminder, "a@b.test", "s",
                                       "quotes/second_reminder.html", data, {}));
  other->reset();
  EXPECT_TRUE(h.send(ctx, 9, rem::FirstReminder, "a@b.test", "s", "quotes/first_reminder.html",
                                       data, {}));
  EXPECT_THAT(recorded(), ElementsAre("9:1:NULL", "9:2:NULL"));
}

// A run waiting for a lock that this process's other run holds gives up
// with its context, not after the lock's own wait.
TEST(LocalReminderLocksTest, AWaitEndsWithTheContext) {
  struct Case {
    const char* name;
    Context ctx;
    bool cancel;
    const platform::core::Error& want;
  } cases[] = {
      {"cancelled", Context::background().withCancel(), true, Context::canceled()},
      {"deadline", Context::background().withTimeout(std::chrono::milliseconds(100)), false,
       Context::deadlineExceeded()},
  };
  rem::LocalReminderLocks locks;
  auto held = locks.acquire(Context::background(), 9, 1);
  ASSERT_TRUE(held);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (c.cancel) c.ctx.cancel();
    });
    auto got = locks.acquire(c.ctx, 9, 1);
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_TRUE(platform::core::is(got.error(), c.want)) << got.error().text();
  }
}

// Eight runs at once over 200 due quotes, each run with its own connections
// to the database: every quote gets exactly one mail and one record.
TEST_F(RemindersTest, OverlappingRunsSendEachReminderOnce) {
  std::vector<FixtureQuote> quotes;
  for (int i = 1; i <= 200; ++i) quotes.push_back({.id = 1000 + i, .validInDays = 7, .email = fmt::format("c{}@cust.test", i)});
  ASSERT_TRUE(db().run(kel::testing::insertQuotes(quotes)));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  rem::SQLReminderLocks locks(pool(), 30);
  Lines lines;
  Reminders h(q, mail, withLocks(lines, locks));
  std::vector<std::thread> runs;
  for (int i = 0; i < 8; ++i) runs.emplace_back([&] { h.run(); });
  for (auto& t : runs) t.join();

  auto msgs = smtp.messages();
  std::set<std::string> to;
  for (const auto& m : msgs) to.insert(m.recipients.at(0));
  EXPECT_EQ(msgs.size(), 200u);
  EXPECT_EQ(to.size(), 200u);
  EXPECT_EQ(recorded().size(), 200u);
  auto all = lines.take();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.ends_with("sent and recorded for quote " + l.substr(l.rfind(' ') + 1)); }), 200);
}

// A record that cannot be written sends nothing, and the quote is tried
// again once it can; a refusal whose record cannot be withdrawn says the
// reminder will not be retried.
TEST_F(RemindersTest, NoMailWithoutItsRecord) {
  struct Case {
    const char* name;
    std::string grants;
    bool relayRefuses;
    std::string line;  // the outcome line, up to the server's own words
    std::vector<std::string> afterwards;
  } cases[] = {
      {"no INSERT", "SELECT", false, "Error sending FirstReminder for quote 7: failed to record reminder: ", {}},
      {"no DELETE, relay refuses", "SELECT, INSERT", true,
       "Error sending FirstReminder for quote 7: failed to send email: failed to add recipient ann@cust.test: 550 ",
       {"7:1:NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
    ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7, .validInDays = 7, .email = "ann@cust.test"}})));
    kel::testing::SmtpServerOptions opts;
    if (c.relayRefuses) opts.rejectRecipients = {"ann@cust.test"};
    kel::testing::SmtpServer smtp(opts);
    auto mail = mailTo(smtp.port());
    auto limited = poolWith(c.grants);
    handlers::DBQuoteQueries q(db::New(*limited));
    rem::SQLReminderLocks locks(*limited, 1);
    Lines lines;
    Reminders h(q, mail, withLocks(lines, locks));
    for (int run = 0; run < 3; ++run) h.run();
    auto got = lines.take();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_THAT(got[1], StartsWith(c.line));
    if (c.relayRefuses) {
      EXPECT_THAT(got[1], HasSubstr("; its record could not be withdrawn, so it will not be retried: "));
    }
    EXPECT_TRUE(smtp.messages().empty());
    EXPECT_THAT(recorded(), testing::ContainerEq(c.afterwards));
    if (c.relayRefuses) continue;
    // The right restored: the next run sends it, once.
    handlers::DBQuoteQueries full(db::New(pool()));
    Reminders(full, mail, withOut(lines)).run();
    EXPECT_EQ(smtp.messages().size(), 1u);
    EXPECT_THAT(recorded(), ElementsAre("7:1:NULL"));
  }
}

// Every connection of the run is killed at one moment of a reminder, and
// another run goes at once: whoever sends, the customer gets one mail and
// one record stays.
TEST_F(RemindersTest, KilledConnectionsNeverMakeASecondMail) {
  enum Moment { BeforeTheRecord, BeforeTheMail, AfterTheMail };
  struct Case {
    const char* name;
    Moment when;
    std::string firstRun;  // its outcome line for quote 7
    std::string secondRun;
  } cases[] = {
      {"between the look-up and the record", BeforeTheRecord,
       "Error sending FirstReminder for quote 7: failed to keep reminder lock: ",
       "FirstReminder sent and recorded for quote 7"},
      {"between the record and the mail", BeforeTheMail, "FirstReminder sent and recorded for quote 7",
       "Error sending FirstReminder for quote 7: reminder of type FirstReminder already sent for quote 7"},
      {"after the mail", AfterTheMail, "FirstReminder sent and recorded for quote 7",
       "Error sending FirstReminder for quote 7: reminder of type FirstReminder already sent for quote 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
    ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7, .validInDays = 7, .email = "ann@cust.test"}})));
    kel::testing::SmtpServer smtp;
    auto real = mailTo(smtp.port());
    Intercepted mail(real);
    Faulty q(db::New(pool()));
    rem::SQLReminderLocks locks(pool(), 1);
    Lines first, second;
    Reminders a(q, mail, withLocks(first, locks));
    handlers::DBQuoteQueries plain(db::New(pool()));
    Reminders b(plain, real, withLocks(second, locks));
    auto fault = [&] {
      killConnections();
      b.run();
    };
    if (c.when == BeforeTheRecord) q.beforeInsert = fault;
    if (c.when == BeforeTheMail) mail.before = fault;
    if (c.when == AfterTheMail) mail.after = fault;
    a.run();
    auto firstLines = first.take();
    auto secondLines = second.take();
    ASSERT_EQ(firstLines.size(), 2u);
    ASSERT_EQ(secondLines.size(), 2u);
    EXPECT_THAT(firstLines[1], StartsWith(c.firstRun));
    EXPECT_EQ(secondLines[1], c.secondRun);
    EXPECT_EQ(smtp.messages().size(), 1u);
    EXPECT_THAT(recorded(), ElementsAre("7:1:NULL"));
  }
}

// The relay takes the whole message and then never says whether it accepted
// it: the record stays, nothing is sent again, and the line says the mail
// may not have gone.
TEST_F(RemindersTest, AnUnknownOutcomeKeepsTheRecord) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7, .validInDays = 7, .email = "ann@cust.test"}})));
  kel::testing::ScriptedServer relay({{"", "220 relay.test"},
                                      {"EHLO", "250 relay.test"},
                                      {"MAIL FROM", "250 ok"},
                                      {"RCPT TO", "250 ok"},
                                      {"DATA", "354 go ahead"},
                                      {"<data>", "<stall>"}});
  auto mail = mailTo(relay.port());
  mail.SMTPTimeouts.dataEnd = std::chrono::seconds(1);
  handlers::DBQuoteQueries q(db::New(pool()));
  Lines lines;
  Reminders h(q, mail, withOut(lines));
  h.run();
  auto got = lines.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_THAT(got[1], StartsWith("Error sending FirstReminder for quote 7: failed to send email: failed to close writer: "));
  EXPECT_THAT(got[1], HasSubstr("; the mail may not have gone, but it stays recorded and will not be sent again"));
  EXPECT_THAT(recorded(), ElementsAre("7:1:NULL"));
  kel::testing::SmtpServer smtp;
  mail.SMTPPort = smtp.port();
  h.run();
  EXPECT_TRUE(smtp.messages().empty());
}

}  // namespace
