// Runs the real server binary as a process: the start-up sequence, its log
// lines and exit status, the .env precedence, and that no secret is printed.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.hpp"
#include "tests/support/server_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::testing::eventually;

namespace {

using kel::testing::freePort;
using kel::testing::httpGet;
using kel::testing::readFile;
using kel::testing::ServerProcess;
using kel::testing::WorkDir;

// A missing variable is recorded as a failure without leaving the test, and empty text is
// returned, so the helper can stand inside the initialisers of the case tables.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) ADD_FAILURE() << name << " is not set: run the tests through scripts/test";
  return v ? v : "";
}

// Matches a stamp such as "2024/03/05 10:00:00 " and whatever follows it; the blank after the time
// is required even when no text comes after.
const std::regex kLogLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*$)");

// An empty line fails too, since it has no stamp.
void expectEveryLineStamped(const std::string& log) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("==", 0) == 0) continue;  // sanitizer banners are checked by the runner
    EXPECT_TRUE(std::regex_match(line, kLogLine)) << "not a log line: " << line;
  }
}

// The fatal text is followed directly by the cause, no blank in between.
void expectFatal(const std::string& log, const std::string& fixed) {
  auto at = log.find(fixed);
  // An ASSERT here leaves this helper and not the calling test, but it does keep the indexing
  // below from running on a position that was not found.
  ASSERT_NE(at, std::string::npos) << log;
  // At least one character has to follow the fixed text, which keeps the index below within the
  // log.
  ASSERT_GT(log.size(), at + fixed.size());
  EXPECT_NE(log[at + fixed.size()], ' ') << log;
  EXPECT_NE(log[at + fixed.size()], '\n') << log;
}

// A number setting that is not a whole number in its range stops start-up
// before anything is opened, naming the setting and the value.
TEST(Startup, ABadNumberSettingIsFatal) {
  // The range is the tail of the expected message; name, range and value are put together into the
  // full sentence when the log is checked.
  struct Case {
    const char* name;
    const char* value;
    const char* range;
  } cases[] = {
      {"REMINDER_CATCHUP_DAYS", "-1", "days from 0 to 366"},
      {"REMINDER_CATCHUP_DAYS", "two", "days from 0 to 366"},
      {"REMINDER_CATCHUP_DAYS", "367", "days from 0 to 366"},
      {"REMINDER_CATCHUP_DAYS", "3 ", "days from 0 to 366"},
      {"DB_MAX_IDLE_CONNS", "1001", "connections from 0 to 1000"},
      {"DB_MAX_IDLE_CONNS", "8x", "connections from 0 to 1000"},
  };
  // Every row gets its own directory and process, so no setting or log line carries over to the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    WorkDir wd;
    ServerProcess p(wd.dir, {{c.name, c.value}, {"PORT", std::to_string(freePort())}});
    auto status = p.waitExit();
    ASSERT_TRUE(status) << "server did not exit";
    EXPECT_EQ(*status, 1);
    std::string log = p.log();
    expectFatal(log, "Invalid setting:");
    EXPECT_NE(log.find(fmt::format("{} must be a whole number of {}, not \"{}\"", c.name, c.range, c.value)),
              std::string::npos)
        << log;
    // The missing line shows that the refusal came before the database was reached.
    EXPECT_EQ(log.find("Connected to database"), std::string::npos) << log;
  }
}

TEST(Startup, DatabaseFailuresAreFatalAndKeepSecrets) {
  const std::string secret = "s3cret-Pa55word";
  // Nothing is expected to listen on this port, so a connection to it is refused at once.
  int closed = freePort();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // A piece of the cause that must reach the log: the address, the user or the schema, depending
    // on which step failed.
    const char* mustMention;
  } cases[] = {
      {"database down", {{"DB_HOST", "127.0.0.1"}, {"DB_PORT", std::to_string(closed)}, {"DB_PASSWORD", secret}}, "127.0.0.1"},
      {"login refused",
       {{"DB_HOST", env("TEST_DB_HOST")}, {"DB_PORT", env("TEST_DB_PORT")}, {"DB_USER", "nobody_here"}, {"DB_PASSWORD", secret}},
       "nobody_here"},
      {"schema missing",
       {{"DB_HOST", env("TEST_DB_HOST")}, {"DB_PORT", env("TEST_DB_PORT")}, {"DB_USER", env("TEST_DB_USER")},
        {"DB_PASSWORD", env("TEST_DB_PASSWORD")}, {"DB_NAME", "no_such_schema_here"}},
       "no_such_schema"},
  };
  // The reference is not const because each row's environment still gets its port here.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir wd;
    int port = freePort();
    c.env["PORT"] = std::to_string(port);
    ServerProcess p(wd.dir, c.env);
    auto status = p.waitExit();
    ASSERT_TRUE(status) << "server did not exit";
    EXPECT_EQ(*status, 1);
    std::string log = p.log();
    EXPECT_NE(log.find("No .env file found"), std::string::npos) << log;
    expectFatal(log, "Failed to ping database:");
    EXPECT_NE(log.find(c.mustMention), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting server"), std::string::npos);
    // An empty reply means that no HTTP answer came from the port the server was given.
    EXPECT_FALSE(httpGet(port, "/")) << "something listens";
    expectEveryLineStamped(log);
  }
}

TEST(Startup, EnvironmentWinsOverDotenvEvenWhenEmpty) {
  WorkDir wd;
  int closed = freePort();
  // The lines end in CRLF and one value is quoted. The port leads to a refused connection, so the
  // run ends at the ping and the log shows which host was used.
  std::ofstream(wd.dir / ".env") << "# deployment settings\r\n"
                                 << "DB_HOST=db.from-dotenv.invalid\r\n"
                                 << "DB_PORT=" << closed << "\r\n"
                                 << "DB_PASSWORD='dotenv-secret'\r\n";
  // DB_HOST set to empty text: the environment wins, and empty means the default.
  ServerProcess p(wd.dir, {{"DB_HOST", ""}, {"PORT", std::to_string(freePort())}});
  auto status = p.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  std::string log = p.log();
  // The absent message shows that the file was found, so the checks below are about precedence and
  // not about a file that was overlooked.
  EXPECT_EQ(log.find("No .env file found"), std::string::npos) << log;
  expectFatal(log, "Failed to ping database:");
  // localhost is the default host; seeing it means the empty variable hid the file's DB_HOST
  // instead of falling back to it.
  EXPECT_NE(log.find("localhost"), std::string::npos) << log;
  EXPECT_EQ(log.find("from-dotenv"), std::string::npos) << log;
  EXPECT_EQ(log.find("dotenv-secret"), std::string::npos) << log;
}

// The mysql schema exists on a MySQL server from the start, so the connection succeeds without any
// application tables. Mail settings point to a free local port, away from any real mail server.
std::map<std::string, std::string> reachableDatabase(int port) {
  return {{"DB_HOST", env("TEST_DB_HOST")}, {"DB_PORT", env("TEST_DB_PORT")},
          {"DB_USER", env("TEST_DB_USER")}, {"DB_PASSWORD", env("TEST_DB_PASSWORD")},
          {"DB_NAME", "mysql"}, {"PORT", std::to_string(port)},
          {"SMTP_HOST", "127.0.0.1"}, {"SMTP_PORT", std::to_string(freePort())}};
}

TEST(Startup, MissingPageTemplatesAreFatal) {
  WorkDir wd(/*withTemplates=*/false);
  int port = freePort();
  ServerProcess p(wd.dir, reachableDatabase(port));
  auto status = p.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  std::string log = p.log();
  // The connection is reported before the templates fail, which fixes the order of the two steps.
  EXPECT_NE(log.find("Connected to database successfully"), std::string::npos) << log;
  expectFatal(log, "Failed to initialize templates:");
  EXPECT_EQ(log.find("Starting server"), std::string::npos) << log;
}

TEST(Startup, ServesAndReportsATakenPort) {
  WorkDir wd;
  int port = freePort();
  // Both processes get this same map, and with it the same port, which is what makes the second
  // one fail.
  std::map<std::string, std::string> e = reachableDatabase(port);
  ServerProcess first(wd.dir, e);
  // The newline closes the port number, so that 808 would not be found in a line about 8080.
  ASSERT_TRUE(first.waitForLog("Starting server on port " + std::to_string(port) + "\n")) << first.log();
  std::optional<std::string> reply;
  // The line above is logged before the port is open, as the second process below shows, so the
  // first request has to be retried.
  eventually([&] { return (reply = httpGet(port, "/")).has_value(); }, 10s);
  ASSERT_TRUE(reply) << first.log();
  // 22 is the length of "HTTP/1.1 404 Not Found".
  EXPECT_EQ(reply->substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(reply->ends_with("\r\n\r\n404 page not found")) << *reply;
  EXPECT_NE(first.log().find("Connected to database successfully"), std::string::npos);

  WorkDir wd2;
  ServerProcess second(wd2.dir, e);
  auto status = second.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  std::string log = second.log();
  auto starting = log.find("Starting server on port " + std::to_string(port));
  auto fatal = log.find("Failed to start server:");
  ASSERT_NE(starting, std::string::npos) << log;
  ASSERT_NE(fatal, std::string::npos) << log;
  // The start line announces an attempt; on a taken port it is still logged, and the fatal line
  // comes after it.
  EXPECT_LT(starting, fatal);
  expectFatal(log, "Failed to start server:");
  expectEveryLineStamped(first.log());
}

}  // namespace

namespace {

// A database server that takes the connection and never says a word, so the
// start-up's ping waits for good.
struct SilentDatabase {
  SilentDatabase() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one; getsockname
    // below reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);  // never accepted: the kernel completes the handshake
    // getsockname reads this as the size of the buffer, so it has to be set before the call.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentDatabase() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

}  // namespace

// SIGTERM, SIGINT and SIGHUP stop the service in every phase, cleanly; an
// outside SIGUSR1 or SIGUSR2 changes nothing.
TEST(Startup, StopSignalsStopInEveryPhase) {
  // Lives for the whole test, so the port stays open for every row that waits on it.
  SilentDatabase silent;
  struct Case {
    const char* name;
    bool serving;  // else waiting on the silent database's ping
    std::vector<std::string> args;
    std::vector<int> signals;  // the last one is the stop
    const char* logged;
  } cases[] = {
      {"start-up, SIGTERM", false, {}, {SIGTERM}, "Stopped before start-up was complete"},
      {"start-up, SIGINT", false, {}, {SIGINT}, "Stopped before start-up was complete"},
      {"start-up, SIGHUP", false, {}, {SIGHUP}, "Stopped before start-up was complete"},
      {"preview, SIGTERM", false, {"--preview-reminders"}, {SIGTERM}, "Stopped before start-up was complete"},
      {"serving, SIGHUP", true, {}, {SIGHUP}, "Stopped"},
      {"serving, SIGINT", true, {}, {SIGINT}, "Stopped"},
      {"serving, SIGUSR1 and SIGUSR2 first", true, {}, {SIGUSR1, SIGUSR2, SIGTERM}, "Stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir wd;
    int port = freePort();
    auto e = reachableDatabase(port);
    // Replaces just the address; the login and mail settings stay as for a working database.
    if (!c.serving) e["DB_HOST"] = "127.0.0.1", e["DB_PORT"] = std::to_string(silent.port);
    ServerProcess p(wd.dir, e, c.args);
    if (c.serving) {
      std::optional<std::string> reply;
      eventually([&] { return (reply = httpGet(port, "/")).has_value(); }, 10s);
      ASSERT_TRUE(reply) << p.log();
    } else {
      // This line shows that the process is running and has looked for its .env file; the pause
      // then gives it time to get as far as the ping.
      ASSERT_TRUE(p.waitForLog("No .env file found")) << p.log();
      std::this_thread::sleep_for(300ms);  // into the ping
    }
    // Runs over all signals but the last. A row with one signal skips the loop, while the SIGUSR1,
    // SIGUSR2, SIGTERM row goes round twice and asks for a reply after each.
    for (std::size_t i = 0; i + 1 < c.signals.size(); ++i) {
      p.signal(c.signals[i]);
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(httpGet(port, "/")) << "an outside signal stopped the service";
    }
    p.signal(c.signals.back());
    // A process that never exits gives an empty optional, which is not equal to 0, so a hang fails
    // here as well as a bad status.
    EXPECT_EQ(p.waitExit(), 0) << p.log();
    EXPECT_NE(p.log().find(c.logged), std::string::npos) << p.log();
    expectEveryLineStamped(p.log());
  }
}
