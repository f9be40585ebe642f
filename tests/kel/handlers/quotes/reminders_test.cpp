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
#include "internal/kel/handlers/quotes/quotes_handler.hpp"
#include "tests/support/quote_fixture.hpp"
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

// Loaded on the first call and shared by all the tests here. The path is relative to the directory
// the tests run in.
const kel::templates::TemplateManager& pages() {
  static auto tm = kel::templates::NewTemplateManager("templates");
  EXPECT_TRUE(tm) << tm.error().text();
  return **tm;
}

// Returns a plain object whose fields stay open to change, which one test uses to move the handler
// to another server between two runs.
kel::email::EmailService mailTo(int port) {
  kel::email::EmailService s;
  s.SMTPHost = "127.0.0.1";
  s.SMTPPort = port;
  s.FromAddress = "quotes@kel.test";
  return s;
}

// The run's lines, as it wrote them.
struct Lines {
  // Guards `all`, since the overlapping runs write their lines from several threads.
  std::mutex mu;
  std::vector<std::string> all;
  // The returned function keeps a pointer to this object, so the Lines must outlive the handler
  // that writes to it.
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      all.emplace_back(l);
    };
  }
  // Hands over the lines and leaves the list empty, so the next check sees only what was written
  // since.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(all, {});
  }
};

// The real query object, with a fault put in where a test asks for one.
struct Faulty final : handlers::DBQuoteQueries {
  explicit Faulty(db::Queries q) : handlers::DBQuoteQueries(q) {}
  // The switches can be thrown after the handler is built, because the handler goes on using this
  // same object.
  bool failExpiredOnDay = false;
  bool failInsert = false;
  // Counts searches for earlier reminders, which lets a test show that a check failed before the
  // database was asked.
  mutable std::atomic<int> lookups{0};

  Result<std::vector<db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const Context& c, const Value& v) const override {
    // Fails only for quotes that expired 7 days ago, the second reminder's day. The third
    // reminder's query passes 60 and goes through, so one rule can fail while the others still
    // run.
    if (failExpiredOnDay && *v.asInt() == 7) return platform::core::fail("connection refused by the test");
    return handlers::DBQuoteQueries::GetRecentlyExpiredQuotesOnDay(c, v);
  }
  Result<std::vector<db::QuoteReminder>> GetQuoteRemindersByType(
      const Context& c, const db::GetQuoteRemindersByTypeParams& a) const override {
    ++lookups;
    return handlers::DBQuoteQueries::GetQuoteRemindersByType(c, a);
  }
  Result<db::ExecResult> InsertQuoteReminder(const Context& c, const db::InsertQuoteReminderParams& a) const override {
    // Fails before anything is written, so the mail may have gone out while no record of it
    // exists.
    if (failInsert) return platform::core::fail("table is read-only for the test");
    return handlers::DBQuoteQueries::InsertQuoteReminder(c, a);
  }
};

// The options hold a pointer to `lines` through the sink, so they must not outlive it.
handlers::ReminderOptions withOut(Lines& lines) {
  handlers::ReminderOptions o;
  o.out = lines.sink();
  return o;
}

handlers::ReminderOptions withLocks(Lines& lines, const handlers::ReminderLocks& locks) {
  auto o = withOut(lines);
  // Only the address is kept, so the locks must live as long as the handler that gets these
  // options.
  o.locks = &locks;
  return o;
}

class RemindersTest : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
  }
  // quote_id:reminder_type:username-or-NULL of every recorded reminder.
  std::vector<std::string> recorded() {
    // The last column tells whether the reminder was dated within the past day. A missing user
    // name becomes the word NULL, so that it can be read as text and told apart from an empty one.
    auto rows = pool().QueryContext(
        Context::background(),
        "SELECT quote_id, reminder_type, COALESCE(username, 'NULL'), date_sent > NOW() - INTERVAL 1 DAY "
        "FROM quote_reminders ORDER BY quote_id, reminder_type, id",
        {});
    std::vector<std::string> out;
    EXPECT_TRUE(rows) << rows.error().text();
    // EXPECT does not stop the function, so a failed query leaves here before its rows are read.
    if (!rows) return out;
    while (rows->next()) {
      std::int64_t q = 0, t = 0, recent = 0;
      std::string user;
      EXPECT_TRUE(rows->scan(q, t, user, recent));
      // A fresh record gets no suffix, so an expected "7:1:NULL" also states that the date is
      // recent; an older one would read "7:1:NULL:old".
      out.push_back(fmt::format("{}:{}:{}{}", q, t, user, recent ? "" : ":old"));
    }
    (void)rows->close();
    return out;
  }
};

TEST_F(RemindersTest, SendsRecordsAndThenSaysAlreadySent) {
  // Quotes 7, 93 and 60 stand exactly on the days of the three reminders. Quotes 6 and 61 are one
  // day past a reminder's day, and without catch-up days they get nothing.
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
  auto h = handlers::NewQuotesHandler(q, pages(), mail, withOut(lines));

  h.DailyQuoteExpirationCheck();
  // The rules run in the order of the kinds. The match is exact, so a line about quote 6 or 61
  // would fail it.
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
  // Sorted by quote id and not by time of sending, which is why the third reminder of quote 60
  // comes before the second of 93.
  EXPECT_THAT(recorded(), ElementsAre("7:1:NULL", "60:3:NULL", "93:2:NULL"));

  // The same day again: nothing sent, nothing recorded, one line each.
  h.DailyQuoteExpirationCheck();
  EXPECT_THAT(lines.take(),
              ElementsAre("Running DailyQuoteExpirationCheck...",
                          "Error sending FirstReminder for quote 7: reminder of type FirstReminder already sent for quote 7",
                          "Error sending SecondReminder for quote 93: reminder of type SecondReminder already sent for quote 93",
                          "Error sending ThirdReminder for quote 60: reminder of type ThirdReminder already sent for quote 60"));
  EXPECT_EQ(smtp.messages().size(), 3u);
  EXPECT_EQ(recorded().size(), 3u);
}

TEST_F(RemindersTest, MailDataUsesShortDates) {
  EXPECT_EQ(handlers::shortDate("2026-03-14T00:00:00Z"), "14/03/2026");
  EXPECT_EQ(handlers::shortDate("2026-03-14T23:10:00+10:00"), "14/03/2026");
  EXPECT_EQ(handlers::shortDate(""), "");
  // Text that is not a date, or names a day that does not exist such as 30 February, comes back
  // unchanged instead of failing.
  EXPECT_EQ(handlers::shortDate("14 March"), "14 March");
  EXPECT_EQ(handlers::shortDate("2026-02-30T00:00:00Z"), "2026-02-30T00:00:00Z");

  // A quote issued in 1970 has no submission date: the display row's empty text.
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 8, .validInDays = 7, .email = "d@cust.test"}})));
  // Set by hand, because the fixture takes the issue date as a number of days back.
  ASSERT_TRUE(db().run("UPDATE quotes SET date_issued = '1970-05-01' WHERE document_id = 8"));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  Lines lines;
  handlers::NewQuotesHandler(q, pages(), mail, withOut(lines)).DailyQuoteExpirationCheck();
  auto msgs = smtp.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_THAT(msgs[0].data, Not(HasSubstr("1970")));
}

TEST_F(RemindersTest, ARefusedMailRecordsNothingAndTheNextRunSends) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7, .validInDays = 7, .email = "ann@cust.test"}})));
  kel::testing::SmtpServerOptions refuseAnn;
  // The server refuses this recipient and nothing else, so the failure comes from the mail
  // server's answer and not from the connection.
  refuseAnn.rejectRecipients = {"ann@cust.test"};
  kel::testing::SmtpServer refusing(refuseAnn);
  auto mail = mailTo(refusing.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  Lines lines;
  auto h = handlers::NewQuotesHandler(q, pages(), mail, withOut(lines));
  h.DailyQuoteExpirationCheck();
  auto first = lines.take();
  // Stops the test here if the failure line is missing, because the next check reads the second
  // element.
  ASSERT_EQ(first.size(), 2u);
  // Only the start is compared, since the rest comes from the refused delivery.
  EXPECT_THAT(first[1], StartsWith("Error sending FirstReminder for quote 7: failed to send email: "));
  // A reminder is recorded after its mail was accepted. Recording it first would make the next run
  // skip a mail that nobody received.
  EXPECT_TRUE(recorded().empty());

  kel::testing::SmtpServer accepting;
  // The handler sends through this very object, so changing the port here moves its next run to
  // the server that accepts.
  mail.SMTPPort = accepting.port();
  h.DailyQuoteExpirationCheck();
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
  handlers::NewQuotesHandler(q, pages(), mail, withOut(lines)).DailyQuoteExpirationCheck();
  auto got = lines.take();
  // Sorts the three lines of the first rule and leaves the others in place, since the order of the
  // rules is part of the check. As text, 17 and 27 come before 7.
  std::sort(got.begin() + 1, got.begin() + 4);  // rule 1's quotes share a day: the server's order
  // The failed query costs the whole second rule one line, so quote 93 is not mentioned, and the
  // third rule still runs. Quotes 17 and 27 stop at their blank address, so just two mails go out,
  // for quotes 7 and 60.
  EXPECT_THAT(got, ElementsAre("Running DailyQuoteExpirationCheck...",
                               "Error sending FirstReminder for quote 17: recipient email is required",
                               "Error sending FirstReminder for quote 27: recipient email is required",
                               "Error sending FirstReminder for quote 7: failed to record reminder: table is read-only for the test",
                               "Error getting quotes for day offset -7: connection refused by the test",
                               "Error sending ThirdReminder for quote 60: failed to record reminder: table is read-only for the test"));
  // Sent but not recorded: the mail went out, and a later run will send it again.
  EXPECT_EQ(smtp.messages().size(), 2u);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(RemindersTest, ChecksComeInOrderAndKeepTheirCause) {
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  Faulty q(db::New(pool()));
  auto h = handlers::NewQuotesHandler(q, pages(), mail);
  Value data(Map{});
  auto ctx = Context::background();
  // Each row breaks a check and often later ones too, so the error shows which comes first. The
  // first row has a blank recipient, no data and an unknown kind, and it is the recipient that is
  // reported.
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
    auto st = h.SendQuoteReminderEmail(ctx, 1, {c.kind}, c.recipient, "s", "quotes/first_reminder.html", c.data, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.want);
  }
  EXPECT_EQ(q.lookups.load(), 0);  // none of them touched the database
  EXPECT_TRUE(smtp.messages().empty());

  // A user name is recorded when given; a failing record keeps its cause.
  ASSERT_TRUE(h.SendQuoteReminderEmail(ctx, 5, handlers::SecondReminder, "a@b.test", "s",
                                       "quotes/second_reminder.html", data, std::string("jsmith")));
  // No quote 5 was inserted: sending one reminder works from the arguments alone and does not need
  // the quote's row.
  EXPECT_THAT(recorded(), ElementsAre("5:2:jsmith"));
  q.failInsert = true;
  auto st = h.SendQuoteReminderEmail(ctx, 6, handlers::FirstReminder, "a@b.test", "s", "quotes/first_reminder.html",
                                     data, {});
  ASSERT_FALSE(st);
  // The cause must still be attached under the outer message, so a caller can reach the database's
  // own error without taking the text apart.
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().cause()->text(), "table is read-only for the test");
}

// Another run (here or in another process) holding the quote's lock makes
// this one skip the reminder with an error; once it is free the send goes on.
TEST_F(RemindersTest, AHeldLockSkipsTheReminderForALaterRun) {
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  handlers::SQLReminderLocks locks(pool(), 1);
  Lines lines;
  auto h = handlers::NewQuotesHandler(q, pages(), mail, withLocks(lines, locks));
  auto ctx = Context::background();
  Value data(Map{});
  // The test plays the other run and takes the lock for quote 9 and kind 1, the pair that the send
  // below needs.
  auto other = locks.acquire(ctx, 9, 1);
  ASSERT_TRUE(other) << other.error().text();
  auto st = h.SendQuoteReminderEmail(ctx, 9, handlers::FirstReminder, "a@b.test", "s", "quotes/first_reminder.html",
                                     data, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "failed to lock reminder: another run is sending this reminder for quote 9");
  // The lock is taken before the mail is sent, so a reminder that is skipped leaves no mail
  // behind.
  EXPECT_TRUE(smtp.messages().empty());
  // Another kind of the same quote is not held up.
  EXPECT_TRUE(h.SendQuoteReminderEmail(ctx, 9, handlers::SecondReminder, "a@b.test", "s",
                                       "quotes/second_reminder.html", data, {}));
  // Gives the lock back, after which the same call that failed above goes through.
  other->reset();
  EXPECT_TRUE(h.SendQuoteReminderEmail(ctx, 9, handlers::FirstReminder, "a@b.test", "s", "quotes/first_reminder.html",
                                       data, {}));
  EXPECT_THAT(recorded(), ElementsAre("9:1:NULL", "9:2:NULL"));
}

// Eight runs at once over 200 due quotes, each run with its own connections
// to the database: every quote gets exactly one mail and one record.
TEST_F(RemindersTest, OverlappingRunsSendEachReminderOnce) {
  std::vector<FixtureQuote> quotes;
  // Every quote has its own address, so repeated addresses among the mails would reveal a reminder
  // sent twice.
  for (int i = 1; i <= 200; ++i) quotes.push_back({.id = 1000 + i, .validInDays = 7, .email = fmt::format("c{}@cust.test", i)});
  ASSERT_TRUE(db().run(kel::testing::insertQuotes(quotes)));
  kel::testing::SmtpServer smtp;
  auto mail = mailTo(smtp.port());
  handlers::DBQuoteQueries q(db::New(pool()));
  handlers::SQLReminderLocks locks(pool(), 30);
  Lines lines;
  auto h = handlers::NewQuotesHandler(q, pages(), mail, withLocks(lines, locks));
  std::vector<std::thread> runs;
  // All eight threads share one handler, so each run finds the same 200 quotes due and they
  // compete for every one.
  for (int i = 0; i < 8; ++i) runs.emplace_back([&] { h.DailyQuoteExpirationCheck(); });
  // The threads use the local objects above, so they must have ended before the results are read
  // or those objects go away.
  for (auto& t : runs) t.join();

  auto msgs = smtp.messages();
  std::set<std::string> to;
  for (const auto& m : msgs) to.insert(m.recipients.at(0));
  // The two counts belong together: 200 mails to 200 different addresses means that nobody was
  // left out and nobody was written to twice.
  EXPECT_EQ(msgs.size(), 200u);
  EXPECT_EQ(to.size(), 200u);
  EXPECT_EQ(recorded().size(), 200u);
  auto all = lines.take();
  // The lambda takes the quote's number after the last space and rebuilds the ending from it, so
  // it accepts the success line of any quote. Runs that came second for a quote write other lines,
  // and these are not counted.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.ends_with("sent and recorded for quote " + l.substr(l.rfind(' ') + 1)); }), 200);
}

}  // namespace
