// What an operator relies on, with the real binary: the health answer follows
// the database, --check reports each outside dependency as a run would meet
// it, and the run-time files are found from KEL_HOME and PDF_DIR.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/eventually.hpp"
#include "tests/support/quote_fixture.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/smtp/smtp_fixture.hpp"
#include "tests/support/tcp_proxy.hpp"
#include "tests/support/test_database.hpp"

namespace {

using namespace std::chrono_literals;
using kel::testing::eventually;
using kel::testing::freePort;
using kel::testing::httpGet;
using kel::testing::ServerProcess;
using kel::testing::TempDir;
using kel::testing::WorkDir;

class OperateTest : public kel::testing::DatabaseTest {
 protected:
  // The service's database user holds only the least-privilege role.
  std::map<std::string, std::string> env(const std::string& dbPort, int httpPort) {
    auto service = db().serviceConfig();
    EXPECT_TRUE(service.has_value()) << service.error().text();
    const platform::sql::Config c = service.value_or(db().config());
    return {{"DB_HOST", c.host}, {"DB_PORT", dbPort},         {"DB_USER", c.user},
            {"DB_PASSWORD", c.password}, {"DB_NAME", c.schema}, {"PORT", std::to_string(httpPort)},
            {"SMTP_HOST", "127.0.0.1"},  {"SMTP_PORT", std::to_string(freePort())}};
  }
};

std::string statusLine(const std::optional<std::string>& reply) {
  return reply ? reply->substr(0, reply->find("\r\n")) : "no reply";
}
std::string body(const std::optional<std::string>& reply) {
  if (!reply) return "";
  auto at = reply->find("\r\n\r\n");
  return at == std::string::npos ? "" : reply->substr(at + 4);
}

// The database stalls, then goes away, then comes back: the answer follows
// within the ping's limit each time, and never shows a setting.
TEST_F(OperateTest, HealthFollowsTheDatabase) {
  kel::testing::TcpProxy proxy(std::stoi(db().config().port));
  WorkDir work;
  int port = freePort();
  auto settings = env(std::to_string(proxy.port()), port);
  ServerProcess server(work.dir, settings);
  ASSERT_TRUE(server.waitForLog("Starting server")) << server.log();
  auto healthy = [&] {
    return eventually([&] { return statusLine(httpGet(port, "/go/health")) == "HTTP/1.1 200 OK"; }, 10s);
  };
  ASSERT_TRUE(healthy());
  EXPECT_EQ(body(httpGet(port, "/go/health")), "ok\n");

  for (auto fault : {&kel::testing::TcpProxy::stall, &kel::testing::TcpProxy::cut}) {
    (proxy.*fault)();
    auto reply = httpGet(port, "/go/health");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 503 Service Unavailable");
    std::string reason = body(reply);
    EXPECT_FALSE(reason.empty());
    for (const std::string& secret : {settings["DB_USER"], settings["DB_PASSWORD"], std::to_string(proxy.port())}) {
      EXPECT_EQ(reason.find(secret), std::string::npos) << reason;
    }
    if (fault == &kel::testing::TcpProxy::cut) {
      // The page's failed call is a database error in the metrics, counted
      // where every call goes, not by the page.
      auto errors = [&] {
        std::string text = body(httpGet(port, "/go/metrics"));
        auto at = text.find("\nkel_database_errors_total ");
        return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 27);
      };
      const double before = errors();
      EXPECT_EQ(statusLine(httpGet(port, "/go/quotes")), "HTTP/1.1 500 Internal Server Error");
      EXPECT_GT(errors(), before);
    }
    proxy.forward();
    EXPECT_TRUE(healthy()) << "no recovery after the fault";
  }
}

// --check against a real relay that wants AUTH and the real database: each
// wrong password fails its own check with the peer's refusal; no case sends
// mail, writes a row or prints a password.
TEST_F(OperateTest, CheckReportsEachDependency) {
  kel::testing::SmtpServerOptions relay;
  relay.auth = "quotes:right-secret";
  kel::testing::SmtpServer smtp(relay);
  ASSERT_TRUE(db().run("DELETE FROM quote_reminders"));
  const std::string dbPassword = env("0", 0)["DB_PASSWORD"];
  struct Case {
    std::string smtpPass, dbPass;
    int status;
    std::string relayLine, dbLine;
  } cases[] = {
      {"right-secret", dbPassword, 0, ": ok", "database ping: ok"},
      {"wrong-secret", dbPassword, 1, ": failed to authenticate: 535", "database quote lists: ok"},
      {"right-secret", "wrong-db-secret", 1, ": ok", "database ping: failed to ping database:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.smtpPass + " " + c.dbPass);
    WorkDir work;
    auto settings = env(db().config().port, freePort());
    settings["SMTP_PORT"] = std::to_string(smtp.port());
    settings["SMTP_USER"] = "quotes";
    settings["SMTP_PASS"] = c.smtpPass;
    settings["DB_PASSWORD"] = c.dbPass;
    ServerProcess check(work.dir, settings, {"--check"});
    auto status = check.waitExit(60s);
    ASSERT_TRUE(status.has_value());
    std::string out = check.output();
    EXPECT_EQ(*status, c.status) << out << check.log();
    EXPECT_NE(out.find("mail relay (127.0.0.1:" + std::to_string(smtp.port()) + ")" + c.relayLine), std::string::npos)
        << out;
    EXPECT_NE(out.find(c.dbLine), std::string::npos) << out;
    EXPECT_NE(out.find("page templates (templates): ok"), std::string::npos) << out;
    EXPECT_NE(out.find("mail templates (internal/kel/email/templates): ok"), std::string::npos) << out;
    EXPECT_NE(out.find("SMTP_PASS=(set, not shown)"), std::string::npos) << out;
    for (const std::string& secret : {std::string("right-secret"), std::string("wrong-secret"), dbPassword,
                                      std::string("wrong-db-secret")}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
      EXPECT_EQ(check.log().find(secret), std::string::npos) << check.log();
    }
  }
  EXPECT_TRUE(smtp.messages().empty());
  std::int64_t rows = -1;
  ASSERT_TRUE(pool().QueryRowContext(platform::core::Context::background(), "SELECT COUNT(*) FROM quote_reminders", {})
                  .scan(rows));
  EXPECT_EQ(rows, 0);
}

// Started from an empty directory, the service finds its files under KEL_HOME
// and the documents under PDF_DIR.
TEST_F(OperateTest, RunsFromKelHome) {
  const char* source = std::getenv("KEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "run the tests through scripts/test";
  TempDir cwd, pdfs;
  std::ofstream(pdfs.path() / "Q9.pdf") << "%PDF-1.4 kel-home";
  int port = freePort();
  auto settings = env(db().config().port, port);
  settings["KEL_HOME"] = source;
  settings["PDF_DIR"] = pdfs.path().string();
  ServerProcess server(cwd.path(), settings);
  ASSERT_TRUE(server.waitForLog("Starting server")) << server.log();
  std::optional<std::string> page;
  eventually([&] { return (page = httpGet(port, "/go/quotes")).has_value(); }, 5s);
  EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK") << server.log();
  EXPECT_EQ(body(httpGet(port, "/go/pdf/Q9.pdf")), "%PDF-1.4 kel-home");
  EXPECT_EQ(statusLine(httpGet(port, "/go/static/css/app.css")), "HTTP/1.1 200 OK");
}

// Under systemd's Type=notify: READY=1 once the listener is up (the page is
// served by then), STOPPING=1 when a stop begins; the stop still ends with 0.
TEST_F(OperateTest, TellsTheServiceManager) {
  TempDir dir;
  std::string path = (dir.path() / "notify").string();
  int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval wait{60, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  auto next = [&] {
    char buf[512];
    ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("nothing");
  };

  WorkDir work;
  int port = freePort();
  auto settings = env(db().config().port, port);
  settings["NOTIFY_SOCKET"] = path;
  ServerProcess server(work.dir, settings);
  EXPECT_EQ(next(), "READY=1");
  EXPECT_EQ(statusLine(httpGet(port, "/go/health")), "HTTP/1.1 200 OK");
  server.signal(SIGTERM);
  EXPECT_EQ(next(), "STOPPING=1");
  EXPECT_EQ(server.waitExit(), 0) << server.log();
  ::close(sock);
}

// The figures move with what the service does: answers by route and
// status, the page's time, the worker limit it runs with, and its first
// reminder run.
TEST_F(OperateTest, MetricsCountWhatHappened) {
  ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7101, .validInDays = 7, .email = "due@cust.test"}})));
  kel::testing::SmtpServer smtp;
  WorkDir work;
  int port = freePort();
  auto settings = env(db().config().port, port);
  settings["HTTP_WORKERS"] = "7";
  settings["SMTP_PORT"] = std::to_string(smtp.port());
  settings["SMTP_FROM"] = "quotes@kel.test";
  ServerProcess server(work.dir, settings);
  ASSERT_TRUE(server.waitForLog("Starting server")) << server.log();
  ASSERT_TRUE(server.waitForOutput("FirstReminder sent and recorded for quote 7101")) << server.output();
  // The run's time is set as the run ends, just after its last line.
  auto lastRun = [&] {
    std::string text = body(httpGet(port, "/go/metrics"));
    const std::string name = "\nkel_reminder_last_run_timestamp_seconds ";
    auto at = text.find(name);
    return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + name.size());
  };
  eventually([&] { return lastRun() != 0; }, 5s);
  EXPECT_GT(lastRun(), 1.7e9);
  std::optional<std::string> first;
  eventually([&] { return (first = httpGet(port, "/go/health")).has_value(); }, 5s);
  for (const char* path : {"/go/quotes", "/go/quotes", "/go/static/css/app.css", "/nowhere", "/go/pdf/none.pdf"}) {
    (void)httpGet(port, path);
  }
  auto reply = httpGet(port, "/go/metrics");
  ASSERT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
  std::string text = body(reply);
  for (const char* line : {
           "kel_http_requests_total{route=\"quotes\",status=\"200\"} 2",
           "kel_http_requests_total{route=\"health\",status=\"200\"} 1",
           "kel_http_requests_total{route=\"static\",status=\"200\"} 1",
           "kel_http_requests_total{route=\"other\",status=\"404\"} 1",
           "kel_http_requests_total{route=\"pdf\",status=\"404\"} 1",
           "kel_quotes_page_duration_seconds_count 2",
           "kel_http_workers{state=\"max\"} 7",
           "kel_database_errors_total 0",
           "kel_reminders_total{kind=\"FirstReminder\",outcome=\"sent\"} 1",
       }) {
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
  }
}

// Under the descriptor limit a service manager gives by default (1,024),
// 1,100 idle connections from one client: the health answer, the page and
// the next reminder run still work, because the service keeps its clients
// below the limit, with room for the database, the relay and files, and
// closes the longest-idle connection to make room for a new one.
TEST_F(OperateTest, IdleConnectionsPastTheDescriptorLimitShutNothingOut) {
  ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
  // The client ends are this test's: it needs more than 1,100 itself.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GE(own.rlim_max, 1500u) << "the test's own descriptor limit is too low to hold the clients";
  rlimit raised = own;
  raised.rlim_cur = std::max<rlim_t>(own.rlim_cur, std::min<rlim_t>(own.rlim_max, 4096));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

  kel::testing::SmtpServer smtp;
  WorkDir work;
  int port = freePort();
  auto settings = env(db().config().port, port);
  settings["SMTP_PORT"] = std::to_string(smtp.port());
  settings["SMTP_FROM"] = "quotes@kel.test";
  ServerProcess server(work.dir, settings, {}, 1024u);
  ASSERT_TRUE(server.waitForLog("Starting server")) << server.log();
  ASSERT_TRUE(kel::testing::eventually([&] { return httpGet(port, "/go/health").has_value(); })) << server.log();

  std::vector<int> idle;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 1100; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << "client " << i;
    idle.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << "client " << i;
  }
  EXPECT_EQ(statusLine(httpGet(port, "/go/health")), "HTTP/1.1 200 OK") << server.log();
  EXPECT_EQ(statusLine(httpGet(port, "/go/quotes")), "HTTP/1.1 200 OK") << server.log();
  // A quote comes due; the next minute's run sends its reminder.
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({{.id = 7201, .validInDays = 7, .email = "due@cust.test"}})));
  EXPECT_TRUE(server.waitForOutput("FirstReminder sent and recorded for quote 7201", 90s))
      << server.output() << server.log();
  for (int fd : idle) ::close(fd);
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0) << server.log();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
}

// A right the service's statements need and its user lacks is said in one
// plain line at start-up and by --check, which then fails; the service still
// serves what it can.
TEST_F(OperateTest, MissingRightsAreSaidAtStartAndByCheck) {
  auto service = db().serviceConfig();
  ASSERT_TRUE(service) << service.error().text();
  const std::string role = db().config().schema + "_role";
  ASSERT_TRUE(db().run("REVOKE DELETE ON quote_reminders FROM `" + role + "`"));
  const std::string said =
      "the database user lacks DELETE on quote_reminders (Error 1142 (42000): DELETE command denied";
  {
    WorkDir work;
    int port = freePort();
    auto settings = env(db().config().port, port);
    ServerProcess server(work.dir, settings);
    ASSERT_TRUE(server.waitForLog("Starting server")) << server.log();
    EXPECT_NE(server.log().find("Warning: " + said), std::string::npos) << server.log();
    EXPECT_TRUE(eventually([&] { return statusLine(httpGet(port, "/go/quotes")) == "HTTP/1.1 200 OK"; }));

    WorkDir checkWork;
    ServerProcess check(checkWork.dir, env(db().config().port, freePort()), {"--check"});
    EXPECT_EQ(check.waitExit(60s), 1) << check.output();
    EXPECT_NE(check.output().find("database privileges: " + said), std::string::npos) << check.output();
  }
  ASSERT_TRUE(db().run("GRANT DELETE ON quote_reminders TO `" + role + "`"));
}

}  // namespace
