// The reminder run as deployments see it: whole service processes sharing
// one database and one mail server, and stopped by a signal mid-send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/support/quote_fixture.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/smtp/smtp_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace {

using namespace std::chrono_literals;
using kel::testing::eventually;
using kel::testing::FixtureQuote;
using kel::testing::ServerProcess;
using kel::testing::WorkDir;

class ReminderProcessTest : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
  }
  // The service's database user holds only the least-privilege role.
  std::map<std::string, std::string> env(int smtpPort) {
    auto service = db().serviceConfig();
    EXPECT_TRUE(service.has_value()) << service.error().text();
    const platform::sql::Config c = service.value_or(db().config());
    return {{"DB_HOST", c.host},         {"DB_PORT", c.port},
            {"DB_USER", c.user},         {"DB_PASSWORD", c.password},
            {"DB_NAME", c.schema},       {"PORT", std::to_string(kel::testing::freePort())},
            {"SMTP_HOST", "127.0.0.1"},  {"SMTP_PORT", std::to_string(smtpPort)},
            {"SMTP_FROM", "quotes@kel.test"}};
  }
  std::int64_t count(const std::string& sql) {
    std::int64_t n = -1;
    EXPECT_TRUE(pool().QueryRowContext(platform::core::Context::background(), sql, {}).scan(n));
    return n;
  }
};

std::size_t linesWith(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (text.substr(start, end - start).find(what) != std::string::npos) ++n;
  }
  return n;
}

// Two service processes start their runs together over 200 due quotes:
// each quote gets one mail and one record, whichever process sends it.
TEST_F(ReminderProcessTest, TwoProcessesSendEachReminderOnce) {
  std::vector<FixtureQuote> quotes;
  for (int i = 1; i <= 200; ++i) {
    quotes.push_back({.id = 5000 + i, .validInDays = 7, .email = fmt::format("c{}@cust.test", i)});
  }
  ASSERT_TRUE(db().run(kel::testing::insertQuotes(quotes)));
  kel::testing::SmtpServer smtp;
  WorkDir a, b;
  ServerProcess first(a.dir, env(smtp.port()));
  ServerProcess second(b.dir, env(smtp.port()));
  // Every due quote gets one line from each process's first run.
  auto settled = [](ServerProcess& p) {
    eventually([&] { return linesWith(p.output(), "FirstReminder") >= 200; }, 120s);
    return linesWith(p.output(), "FirstReminder");
  };
  EXPECT_EQ(settled(first), 200u) << first.output() << first.log();
  EXPECT_EQ(settled(second), 200u) << second.output() << second.log();
  first.signal(SIGTERM);
  second.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0);
  EXPECT_EQ(second.waitExit(), 0);

  auto msgs = smtp.messages();
  std::set<std::string> to;
  for (const auto& m : msgs) to.insert(m.recipients.at(0));
  EXPECT_EQ(msgs.size(), 200u);
  EXPECT_EQ(to.size(), 200u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders"), 200);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT quote_id) FROM quote_reminders WHERE reminder_type = 1"), 200);
  EXPECT_EQ(linesWith(first.output() + second.output(), "sent and recorded for quote "), 200u);
}

// An SMTP peer that takes its time over the end of the data: a real server
// cannot be made that slow on demand.
class SlowMailServer {
 public:
  // `stallAfterTaking`: the end of the data is answered 250 at once, and
  // then the server never answers again.
  explicit SlowMailServer(bool stallAfterTaking = false) : stallAfterTaking_(stallAfterTaking) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowMailServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Resolves once the whole message is in and the reply is being held back.
  std::future<void> holding() { return holding_.get_future(); }

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    auto say = [c](std::string_view s) { (void)::write(c, s.data(), s.size()); };
    std::string in;
    auto line = [&]() -> std::string {
      char buf[4096];
      while (in.find("\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) return "";
        in.append(buf, static_cast<std::size_t>(n));
      }
      auto at = in.find("\r\n");
      std::string l = in.substr(0, at);
      in.erase(0, at + 2);
      return l;
    };
    say("220 slow.test ESMTP\r\n");
    for (std::string l = line(); !l.empty(); l = line()) {
      if (l.rfind("EHLO", 0) == 0 || l.rfind("HELO", 0) == 0) {
        say("250 slow.test\r\n");
      } else if (l == "DATA") {
        say("354 go ahead\r\n");
        while (line() != ".") {
        }
        if (stallAfterTaking_) {
          say("250 taken\r\n");
          holding_.set_value();
          char buf[4096];
          while (::read(c, buf, sizeof buf) > 0) {
          }
          break;
        }
        holding_.set_value();
        std::this_thread::sleep_for(2s);
        say("250 taken at last\r\n");
      } else if (l == "QUIT") {
        say("221 bye\r\n");
        break;
      } else {
        say("250 ok\r\n");
      }
    }
    ::close(c);
  }
  bool stallAfterTaking_ = false;
  int fd_ = -1;
  int port_ = 0;
  std::promise<void> holding_;
  std::thread thread_;
};

// A stop (clean, forced by a second signal, or SIGKILL) that comes while a
// mail is on its way leaves it recorded: unrecorded, the next start would
// send it again.
TEST_F(ReminderProcessTest, AStopDuringASendStillRecordsIt) {
  struct Case {
    const char* name;
    bool stallAfterTaking;
    std::vector<int> signals;
    int exitStatus;
    const char* logged;
  } cases[] = {
      {"one signal: a clean stop", false, {SIGTERM}, 0, "Stopped"},
      {"a second signal ends it at once", false, {SIGTERM, SIGTERM}, 1, "Second stop signal; ending now"},
      {"the relay took the data and stalls; a second signal", true, {SIGTERM, SIGTERM}, 1,
       "Second stop signal; ending now"},
      {"SIGKILL before the relay's answer", false, {SIGKILL}, 128 + SIGKILL, ""},
      {"SIGKILL after the relay took the data", true, {SIGKILL}, 128 + SIGKILL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
    ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 77, .validInDays = 7, .email = "ann@cust.test"}})));
    SlowMailServer smtp(c.stallAfterTaking);
    auto holding = smtp.holding();
    WorkDir wd;
    ServerProcess p(wd.dir, env(smtp.port()));
    ASSERT_EQ(holding.wait_for(60s), std::future_status::ready) << p.log();
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      p.signal(c.signals[i]);
      if (i == 0 && c.signals[i] == SIGTERM) {
        ASSERT_TRUE(p.waitForLog("Stopping")) << p.log();
      }
    }
    EXPECT_EQ(p.waitExit(), c.exitStatus) << p.log();
    EXPECT_NE(p.log().find(c.logged), std::string::npos) << p.log();
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders WHERE quote_id = 77 AND reminder_type = 1"), 1);
    // The next start finds the record and sends nothing.
    kel::testing::SmtpServer real;
    WorkDir again;
    ServerProcess next(again.dir, env(real.port()));
    EXPECT_TRUE(next.waitForOutput("reminder of type FirstReminder already sent for quote 77")) << next.output();
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitExit(), 0) << next.log();
    EXPECT_TRUE(real.messages().empty());
    if (c.signals.size() == 1 && c.signals[0] == SIGTERM) {
      EXPECT_NE(p.output().find("FirstReminder sent and recorded for quote 77"), std::string::npos) << p.output();
    }
  }
}

// A clean stop while the run waits on the database (here its record waits
// for a table lock that another session holds) ends that wait at once: the
// service stops in its grace with status 0, no mail went out, and the next
// start sends the reminder once.
TEST_F(ReminderProcessTest, ACleanStopEndsABlockedDatabaseCall) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 77, .validInDays = 7, .email = "ann@cust.test"}})));
  auto ctx = platform::core::Context::background();
  auto blocker = pool().begin(ctx);
  ASSERT_TRUE(blocker) << blocker.error().text();
  ASSERT_TRUE((*blocker)->ExecContext(ctx, "LOCK TABLES quote_reminders READ", {}));
  kel::testing::SmtpServer smtp;
  auto e = env(smtp.port());
  e["SHUTDOWN_GRACE_SECONDS"] = "20";
  WorkDir wd;
  ServerProcess p(wd.dir, e);
  std::int64_t waiting = 0;
  eventually(
      [&] {
        waiting = count(
            "SELECT COUNT(*) FROM information_schema.processlist "
            "WHERE id <> CONNECTION_ID() AND db = DATABASE() AND info LIKE '%INSERT INTO quote_reminders (%' "
            "AND info NOT LIKE 'EXPLAIN%'");
        return waiting != 0;
      },
      60s);
  ASSERT_EQ(waiting, 1) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0) << p.log();
  EXPECT_NE(p.log().find("Stopped"), std::string::npos) << p.log();
  EXPECT_NE(p.output().find("Error sending FirstReminder for quote 77: failed to record reminder: context canceled"),
            std::string::npos)
      << p.output();
  ASSERT_TRUE((*blocker)->ExecContext(ctx, "UNLOCK TABLES", {}));
  (void)(*blocker)->rollback(ctx);
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders"), 0);

  WorkDir again;
  ServerProcess next(again.dir, env(smtp.port()));
  EXPECT_TRUE(next.waitForOutput("FirstReminder sent and recorded for quote 77")) << next.output();
  next.signal(SIGTERM);
  EXPECT_EQ(next.waitExit(), 0) << next.log();
  EXPECT_EQ(smtp.messages().size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders"), 1);
}

// The service killed again and again at arbitrary moments of its runs, then
// left to finish: no customer gets a kind twice, and every mail that went
// out has its record.
TEST_F(ReminderProcessTest, SigkillAtAnyMomentNeverSendsTwice) {
  std::vector<FixtureQuote> quotes;
  for (int i = 1; i <= 60; ++i) {
    quotes.push_back({.id = 7000 + i, .validInDays = 7, .email = fmt::format("k{}@cust.test", i)});
  }
  ASSERT_TRUE(db().run(kel::testing::insertQuotes(quotes)));
  kel::testing::SmtpServer smtp;
  for (int round = 0; round < 8; ++round) {
    WorkDir wd;
    ServerProcess p(wd.dir, env(smtp.port()));
    ASSERT_TRUE(p.waitForOutput("Running DailyQuoteExpirationCheck")) << p.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * (round + 1)));
    p.signal(SIGKILL);
    EXPECT_EQ(p.waitExit(), 128 + SIGKILL);
  }
  WorkDir wd;
  ServerProcess last(wd.dir, env(smtp.port()));
  eventually([&] { return linesWith(last.output(), "FirstReminder") >= 60; }, 60s);
  last.signal(SIGTERM);
  EXPECT_EQ(last.waitExit(), 0) << last.log();

  std::multiset<std::string> to;
  for (const auto& m : smtp.messages()) to.insert(m.recipients.at(0));
  for (const auto& r : std::set<std::string>(to.begin(), to.end())) EXPECT_EQ(to.count(r), 1u) << r;
  EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders"),
            count("SELECT COUNT(DISTINCT quote_id) FROM quote_reminders WHERE reminder_type = 1"));
  // Every mail has its record (a record may lack its mail: killed in between).
  for (const auto& r : std::set<std::string>(to.begin(), to.end())) {
    int i = std::stoi(r.substr(1, r.find('@') - 1));
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM quote_reminders WHERE quote_id = {}", 7000 + i)), 1) << r;
  }
  EXPECT_GT(to.size(), 0u);
}

// The dry run reads what a real run would do and changes nothing.
TEST_F(ReminderProcessTest, PreviewSendsAndRecordsNothing) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({
      {.id = 7, .validInDays = 7, .title = "ENQ-7", .email = "ann@cust.test"},
      {.id = 60, .validInDays = -60, .title = "ENQ-60", .email = "cy@cust.test"},
      {.id = 17, .validInDays = 7, .email = ""},
      {.id = 93, .validInDays = -7, .title = "ENQ-93", .email = "bob@cust.test"},
      {.id = 5, .validInDays = 5, .title = "ENQ-5", .email = "dee@cust.test"},
  })));
  ASSERT_TRUE(db().run("INSERT INTO quote_reminders (quote_id, reminder_type, date_sent) VALUES (60, 3, NOW())"));
  kel::testing::SmtpServer smtp;
  WorkDir wd;
  // The mail templates as deployed, but the second reminder's is broken.
  namespace fs = std::filesystem;
  fs::path mailDir = wd.dir / "internal/kel/email/templates";
  fs::remove(wd.dir / "internal");
  fs::create_directories(mailDir);
  fs::copy(fs::path(KEL_SOURCE_DIR) / "internal/kel/email/templates", mailDir, fs::copy_options::recursive);
  std::ofstream(mailDir / "quotes/second_reminder.html", std::ios::trunc) << "<p>{{.QuoteRef</p>";
  auto e = env(smtp.port());
  e["REMINDER_CATCHUP_DAYS"] = "2";  // quote 5's first reminder was due 2 days ago
  ServerProcess p(wd.dir, e, {"--preview-reminders"});
  EXPECT_EQ(p.waitExit(), 0) << p.log();
  std::string out = p.output();
  EXPECT_NE(out.find("quote 7 FirstReminder to <ann@cust.test> subject \"Reminder: Quote ENQ-7 Expires Soon\" "
                     "template quotes/first_reminder.html: would send"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("quote 60 ThirdReminder to <cy@cust.test>"), std::string::npos) << out;
  EXPECT_NE(out.find(": already sent"), std::string::npos) << out;
  EXPECT_NE(out.find("quote 17 FirstReminder to <> "), std::string::npos) << out;
  EXPECT_NE(out.find("would fail: recipient email is required"), std::string::npos) << out;
  EXPECT_NE(out.find("quote 93 SecondReminder to <bob@cust.test> subject \"Follow-Up: Quote ENQ-93 Expired\" "
                     "template quotes/second_reminder.html: would fail: failed to parse template: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("quote 5 FirstReminder (caught up, due 2 day(s) ago) to <dee@cust.test> subject \"Reminder: "
                     "Quote ENQ-5 Expires Soon\" template quotes/first_reminder.html: would send"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("5 reminder(s) due today, 2 would be sent."), std::string::npos) << out;
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders"), 1);
  EXPECT_EQ(p.log().find("Starting server"), std::string::npos) << p.log();
}

}  // namespace
