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

#include "internal/kel/email/mailer.hpp"
#include "internal/kel/reminders/reminders.hpp"
#include "internal/kel/reminders/sql_reminder_database.hpp"
#include "tests/support/eventually.hpp"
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

// The real reminder database, with a fault put in where a test asks for one.
struct Faulty final : rem::ReminderDatabase {
  explicit Faulty(platform::sql::Pool& pool, rem::SQLReminderOptions options = {}) : real(pool, {}, options) {}
  bool failExpiredOnDay = false;
  bool failInsert = false;
  // The record is written, and then its reply is lost.
  bool loseInsertReply = false;
  mutable std::atomic<int> lookups{0};
  mutable std::function<void()> beforeInsert;

  Result<std::vector<rem::DueQuote>> dueQuotes(const Context& c, const rem::quoteReminderJob& rule,
                                               int catchupDays) const override {
    if (failExpiredOnDay && rule.DayOffset == -7) return platform::core::fail("connection refused by the test");
    return real.dueQuotes(c, rule, catchupDays);
  }
  Result<std::unique_ptr<rem::ReminderSession>> session(const Context& c) const override {
    auto s = real.session(c);
    if (!s) return platform::core::fail(s.error());
    return std::unique_ptr<rem::ReminderSession>(std::make_unique<Session>(*this, std::move(*s)));
  }

  struct Queries final : rem::ReminderQueriesOver<const rem::ReminderQueries&> {
    Queries(const Faulty& f, const rem::ReminderQueries& next) : ReminderQueriesOver(next), f(f) {}
    Result<std::vector<db::QuoteReminder>> GetQuoteRemindersByType(
        const Context& c, const db::GetQuoteRemindersByTypeParams& a) const override {
      ++f.lookups;
      return ReminderQueriesOver::GetQuoteRemindersByType(c, a);
    }
    Result<db::ExecResult> InsertQuoteReminder(const Context& c, const db::InsertQuoteReminderParams& a) const override {
      if (f.failInsert) return platform::core::fail("table is read-only for the test");
      if (f.beforeInsert) std::exchange(f.beforeInsert, nullptr)();
      auto done = ReminderQueriesOver::InsertQuoteReminder(c, a);
      if (done && f.loseInsertReply) {
        return platform::core::fail("Error 2013 (HY000): Lost connection to server during query");
      }
      return done;
    }
    const Faulty& f;
  };
  struct Session final : rem::ReminderSession {
    Session(const Faulty& f, std::unique_ptr<rem::ReminderSession> r) : real(std::move(r)), q(f, real->queries()) {}
    const rem::ReminderQueries& queries() const override { return q; }
    Result<std::unique_ptr<rem::ReminderLock>> lock(const Context& c, std::int32_t id, std::int64_t kind) override {
      return real->lock(c, id, kind);
    }
    bool exclusive() const override { return real->exclusive(); }
    bool broken() const override { return real->broken(); }
    std::unique_ptr<rem::ReminderSession> real;
    Queries q;
  };

  rem::SQLReminderDatabase real;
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
  rem::SQLReminderDatabase q(pool(), {});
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
  rem::SQLReminderDatabase q(pool(), {});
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
  rem::SQLReminderDatabase q(pool(), {});
  Lines lines;
  Reminders h(q, mail, withOut(lines));
  h.run();
  auto first = lines.take();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_THAT(first[1], StartsWith("Error sending FirstReminder for quote 7: failed to send email: "));
  EXPECT_TRUE(recorded().empty());

  kel::testing::SmtpServer accepting;
  mail.settings.SMTPPort = accepting.port();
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
  Faulty q(pool());
  q.failExpiredOnDay = true;
  q.failInsert = true;
  Lines lines;
  Reminders h(q, mail, withOut(lines));
  h.run();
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
  // The page's strip counts every failure, the list that could not be read too.
  auto last = h.lastRun();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->failed, 5);
  EXPECT_EQ(last->failures.size(), 5u);
}

TEST_F(RemindersTest, ChecksComeInOrderAndKeepTheirCause) {
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  Faulty q(pool());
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
  rem::SQLReminderDatabase q(pool(), {}, {.lockWaitSeconds = 1});
  Lines lines;
  Reminders h(q, mail, withOut(lines));
  auto ctx = Context::background();
  Value data(Map{});
  auto otherRun = q.session(ctx);
  ASSERT_TRUE(otherRun) << otherRun.error().text();
  auto other = (*otherRun)->lock(ctx, 9, 1);
  ASSERT_TRUE(other) << other.error().text();
  auto st = h.send(ctx, 9, rem::FirstReminder, "a@b.test", "s", "quotes/first_reminder.html", data, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "failed to lock reminder: another run is sending this reminder for quote 9");
  EXPECT_TRUE(smtp.messages().empty());
  // Another kind of the same quote is not held up.
  EXPECT_TRUE(h.send(ctx, 9, rem::SecondReminder, "a@b.test", "s", "quotes/second_reminder.html", data, {}));
  other->reset();
  EXPECT_TRUE(h.send(ctx, 9, rem::FirstReminder, "a@b.test", "s", "quotes/first_reminder.html", data, {}));
  EXPECT_THAT(recorded(), ElementsAre("9:1:NULL", "9:2:NULL"));
}

// Eight runs at once over 200 due quotes, each run its own process's (its
// own object and connections): every quote gets exactly one mail and one
// record.
TEST_F(RemindersTest, OverlappingRunsSendEachReminderOnce) {
  std::vector<FixtureQuote> quotes;
  for (int i = 1; i <= 200; ++i) quotes.push_back({.id = 1000 + i, .validInDays = 7, .email = fmt::format("c{}@cust.test", i)});
  ASSERT_TRUE(db().run(kel::testing::insertQuotes(quotes)));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  rem::SQLReminderDatabase q(pool(), {}, {.lockWaitSeconds = 30});
  Lines lines;
  std::vector<std::unique_ptr<Reminders>> processes;
  for (int i = 0; i < 8; ++i) processes.push_back(std::make_unique<Reminders>(q, mail, withOut(lines)));
  std::vector<std::thread> runs;
  for (auto& p : processes) runs.emplace_back([&p] { p->run(); });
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
// again once it can. A refused mail whose record cannot be withdrawn is
// withdrawn by a later run once it can be, and then sent.
TEST_F(RemindersTest, NoMailWithoutItsRecord) {
  struct Case {
    const char* name;
    std::string grants;
    bool relayRefuses;
    std::string line;  // the outcome line, up to the server's own words
    std::vector<std::string> later;  // the lines of each later run, up to the server's words
    std::vector<std::string> afterwards;
  } cases[] = {
      {"no INSERT", "SELECT", false, "Error sending FirstReminder for quote 7: failed to record reminder: ",
       {"Error sending FirstReminder for quote 7: failed to record reminder: "}, {}},
      {"no DELETE, relay refuses", "SELECT, INSERT", true,
       "Error sending FirstReminder for quote 7: failed to send email: failed to add recipient ann@cust.test: 550 ",
       {"Error withdrawing the record of FirstReminder for quote 7 (id ",
        "Error sending FirstReminder for quote 7: reminder of type FirstReminder already sent for quote 7"},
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
    rem::SQLReminderDatabase q(*limited, {}, {.lockWaitSeconds = 1});
    Lines lines;
    Reminders h(q, mail, withOut(lines));
    for (int run = 0; run < 3; ++run) h.run();
    auto got = lines.take();
    ASSERT_EQ(got.size(), 2 + 2 * (1 + c.later.size())) << fmt::format("{}", fmt::join(got, "\n"));
    EXPECT_THAT(got[1], StartsWith(c.line));
    if (c.relayRefuses) {
      EXPECT_THAT(got[1], HasSubstr("could not be withdrawn yet, so it is tried again at the next run and at stop: "));
    }
    for (std::size_t run = 0; run < 2; ++run) {
      for (std::size_t i = 0; i < c.later.size(); ++i) {
        EXPECT_THAT(got.at(2 + run * (1 + c.later.size()) + 1 + i), StartsWith(c.later[i]));
      }
    }
    EXPECT_TRUE(smtp.messages().empty());
    EXPECT_THAT(recorded(), testing::ContainerEq(c.afterwards));

    // The right given, the relay accepting: the next run sends it, once.
    // On the table: a right on the schema would reach open sessions only
    // at their next USE.
    ASSERT_TRUE(
        db().run(fmt::format("GRANT INSERT, DELETE ON `{0}`.quote_reminders TO 'u_{0}'@'%'", db().config().schema)));
    kel::testing::SmtpServer accepting;
    mail.settings.SMTPPort = accepting.port();
    h.run();
    got = lines.take();
    if (c.relayRefuses) {
      ASSERT_EQ(got.size(), 3u) << fmt::format("{}", fmt::join(got, "\n"));
      EXPECT_THAT(got[1], StartsWith("Withdrew the record of FirstReminder for quote 7 (id "));
    }
    EXPECT_EQ(got.back(), "FirstReminder sent and recorded for quote 7");
    EXPECT_EQ(accepting.messages().size(), 1u);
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
       "Error sending FirstReminder for quote 7: failed to record reminder: ",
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
    Faulty q(pool(), {.lockWaitSeconds = 1});
    Lines first, second;
    Reminders a(q, mail, withOut(first));
    rem::SQLReminderDatabase plain(pool(), {}, {.lockWaitSeconds = 1});
    Reminders b(plain, real, withOut(second));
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
  mail.settings.SMTPTimeouts.dataEnd = std::chrono::seconds(1);
  rem::SQLReminderDatabase q(pool(), {});
  Lines lines;
  Reminders h(q, mail, withOut(lines));
  h.run();
  auto got = lines.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_THAT(got[1], StartsWith("Error sending FirstReminder for quote 7: failed to send email: failed to close writer: "));
  EXPECT_THAT(got[1], HasSubstr("; the mail may not have gone, but it stays recorded and will not be sent again"));
  EXPECT_THAT(recorded(), ElementsAre("7:1:NULL"));
  kel::testing::SmtpServer smtp;
  mail.settings.SMTPPort = smtp.port();
  h.run();
  EXPECT_TRUE(smtp.messages().empty());
}


// The record was committed and its reply lost: read back under the lock,
// over the lock's connection, the row is this run's own, so the mail goes.
TEST_F(RemindersTest, ARecordWhoseReplyWasLostIsReadBack) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7, .validInDays = 7, .email = "ann@cust.test"}})));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  Faulty q(pool());
  q.loseInsertReply = true;
  Lines lines;
  Reminders h(q, mail, withOut(lines));
  h.run();
  EXPECT_THAT(lines.take(), ElementsAre("Running DailyQuoteExpirationCheck...",
                                        "FirstReminder sent and recorded for quote 7"));
  EXPECT_EQ(smtp.messages().size(), 1u);
  EXPECT_THAT(recorded(), ElementsAre("7:1:NULL"));
}

// What the relay says after the end of the data decides the record: any 2xx
// is a sent mail, 4xx and 5xx a refusal (withdrawn, tried again), silence an
// unknown outcome (kept, never sent again).
TEST_F(RemindersTest, TheReplyToTheDataDecidesTheRecord) {
  struct Case {
    const char* name;
    std::string reply;
    std::string line;  // the start of the first run's line for quote 7
    std::vector<std::string> afterwards;
  } cases[] = {
      {"250", "250 queued", "FirstReminder sent and recorded for quote 7", {"7:1:NULL"}},
      {"252", "252 cannot verify, but accepted", "FirstReminder sent and recorded for quote 7", {"7:1:NULL"}},
      {"451", "451 try again later", "Error sending FirstReminder for quote 7: failed to send email: failed to close writer: ", {}},
      {"554", "554 rejected", "Error sending FirstReminder for quote 7: failed to send email: failed to close writer: ", {}},
      {"no reply", "<stall>", "Error sending FirstReminder for quote 7: failed to send email: failed to close writer: ",
       {"7:1:NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
    ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7, .validInDays = 7, .email = "ann@cust.test"}})));
    kel::testing::ScriptedServer relay({{"", "220 relay.test"},
                                        {"EHLO", "250 relay.test"},
                                        {"MAIL FROM", "250 ok"},
                                        {"RCPT TO", "250 ok"},
                                        {"DATA", "354 go ahead"},
                                        {"<data>", c.reply},
                                        {"QUIT", "221 bye"}});
    auto mail = mailTo(relay.port());
    mail.settings.SMTPTimeouts.dataEnd = std::chrono::seconds(1);
    rem::SQLReminderDatabase q(pool(), {});
    Lines lines;
    Reminders(q, mail, withOut(lines)).run();
    auto got = lines.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_THAT(got[1], StartsWith(c.line));
    EXPECT_THAT(recorded(), testing::ContainerEq(c.afterwards));
  }
}

// A relay that takes the connection and never greets holds one run; the
// runs started beside it meanwhile (a tick every minute) do nothing, with
// one line between them, and hold neither a connection nor a thread.
TEST_F(RemindersTest, OneRunAtATimeBehindARelayThatNeverGreets) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7, .validInDays = 7, .email = "ann@cust.test"}})));
  kel::testing::ScriptedServer relay(std::vector<kel::testing::Step>{{"", "<stall>"}});
  auto mail = mailTo(relay.port());
  mail.settings.SMTPTimeouts.command = std::chrono::seconds(20);
  rem::SQLReminderDatabase q(pool(), {});
  Lines lines;
  Reminders h(q, mail, withOut(lines));
  std::atomic<bool> firstDone{false};
  std::thread first([&] {
    h.run();
    firstDone = true;
  });
  ASSERT_TRUE(kel::testing::eventually([&] {
    std::lock_guard lock(lines.mu);
    return !lines.all.empty();
  }));
  for (int tick = 0; tick < 4; ++tick) std::thread([&] { h.run(); }).join();
  EXPECT_FALSE(firstDone.load());  // the skipped runs came back while it still waits
  first.join();
  auto got = lines.take();
  EXPECT_EQ(std::count(got.begin(), got.end(), "Reminder run skipped: the previous run is still going"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "Running DailyQuoteExpirationCheck..."), 1);
  EXPECT_TRUE(recorded().empty());  // refused by the time-out: withdrawn
}

// A server whose sessions start with autocommit off: the service turns it on
// for its own, so the record is committed before the mail, seen by the next
// run, and stays.
TEST(RemindersOnAServer, WithAutocommitOffTwoRunsSendOneMail) {
  auto server = kel::testing::TestDatabase::on("TEST_DB_AUTOCOMMIT_OFF_PORT");
  ASSERT_TRUE(server) << server.error().text();
  auto& off = **server;
  // The fixture's own session commits what it writes.
  ASSERT_TRUE(off.run("SET autocommit = 1;\n" +
                      kel::testing::insertQuotes({{.id = 7, .validInDays = 7, .email = "ann@cust.test"}})));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  for (int process = 0; process < 2; ++process) {
    auto pool = platform::sql::Pool::open(off.config());
    ASSERT_TRUE(pool);
    rem::SQLReminderDatabase q(**pool, {});
    Lines lines;
    Reminders(q, mail, withOut(lines)).run();
  }
  EXPECT_EQ(smtp.messages().size(), 1u);
  auto fresh = platform::sql::Pool::open(off.config());
  ASSERT_TRUE(fresh);
  Value rows;
  ASSERT_TRUE((*fresh)->QueryRowContext(Context::background(), "SELECT COUNT(*) FROM quote_reminders", {}).scan(rows));
  EXPECT_EQ(*rows.asInt(), 1);
}

}  // namespace
