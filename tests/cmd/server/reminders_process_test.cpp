// The reminder run as deployments see it: whole service processes sharing
// one database and one mail server, and stopped by a signal mid-send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/quote_fixture.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/smtp/smtp_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace {

using namespace std::chrono_literals;
using kel::testing::FixtureQuote;
using kel::testing::ServerProcess;
using kel::testing::WorkDir;

class ReminderProcessTest : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
  }
  std::map<std::string, std::string> env(int smtpPort) {
    const auto& c = db().config();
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
    for (int i = 0; i < 6000 && linesWith(p.output(), "FirstReminder") < 200; ++i) std::this_thread::sleep_for(20ms);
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
  SlowMailServer() {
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
  int fd_ = -1;
  int port_ = 0;
  std::promise<void> holding_;
  std::thread thread_;
};

// A stop (clean, or forced by a second signal) that comes while a mail is on
// its way still records it: unrecorded, the next start would send it again.
TEST_F(ReminderProcessTest, AStopDuringASendStillRecordsIt) {
  struct Case {
    const char* name;
    int signals;
    int exitStatus;
    const char* logged;
  } cases[] = {
      {"one signal: a clean stop", 1, 0, "Stopped"},
      {"a second signal ends it at once, after the record", 2, 1, "Second stop signal; ending now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
    ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 77, .validInDays = 7, .email = "ann@cust.test"}})));
    SlowMailServer smtp;
    auto holding = smtp.holding();
    WorkDir wd;
    ServerProcess p(wd.dir, env(smtp.port()));
    ASSERT_EQ(holding.wait_for(60s), std::future_status::ready) << p.log();
    for (int i = 0; i < c.signals; ++i) {
      p.signal(SIGTERM);
      if (i == 0) {
        ASSERT_TRUE(p.waitForLog("Stopping")) << p.log();
      }
    }
    EXPECT_EQ(p.waitExit(), c.exitStatus) << p.log();
    EXPECT_NE(p.log().find(c.logged), std::string::npos) << p.log();
    EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders WHERE quote_id = 77 AND reminder_type = 1"), 1);
    if (c.signals == 1) {
      EXPECT_NE(p.output().find("FirstReminder sent and recorded for quote 77"), std::string::npos) << p.output();
    }
  }
}

// The dry run reads what a real run would do and changes nothing.
TEST_F(ReminderProcessTest, PreviewSendsAndRecordsNothing) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({
      {.id = 7, .validInDays = 7, .title = "ENQ-7", .email = "ann@cust.test"},
      {.id = 60, .validInDays = -60, .title = "ENQ-60", .email = "cy@cust.test"},
      {.id = 17, .validInDays = 7, .email = ""},
  })));
  ASSERT_TRUE(db().run("INSERT INTO quote_reminders (quote_id, reminder_type, date_sent) VALUES (60, 3, NOW())"));
  kel::testing::SmtpServer smtp;
  WorkDir wd;
  auto e = env(smtp.port());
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
  EXPECT_NE(out.find("3 reminder(s) due today, 1 would be sent."), std::string::npos) << out;
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM quote_reminders"), 1);
  EXPECT_EQ(p.log().find("Starting server"), std::string::npos) << p.log();
}

}  // namespace
