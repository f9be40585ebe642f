// The outstanding-quotes page as a person sees it: the built server over the
// real database, loaded in headless Chromium. The checks read the DOM the
// browser built, not the bytes sent, so markup the browser would repair or
// re-nest differently shows up here. Each load also leaves a screenshot in
// the build tree for people to look at.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/support/quote_fixture.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/test_database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::testing::FixtureQuote;
using kel::testing::ServerProcess;
using kel::testing::WorkDir;

extern "C" char** environ;

std::optional<fs::path> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Runs headless Chromium on `url` with a fresh profile under `work`, adding
// `extra` (--dump-dom, --screenshot=...). Returns the exit status and what it
// printed on standard output; its chatter on standard error goes to a file.
std::pair<int, std::string> runChromium(const fs::path& chromium, const fs::path& work, const std::string& url,
                                        const std::vector<std::string>& extra) {
  static int run = 0;
  fs::path profile = work / ("chromium-profile-" + std::to_string(run));
  fs::path out = work / ("chromium-" + std::to_string(run) + ".out");
  fs::path err = work / ("chromium-" + std::to_string(run) + ".err");
  ++run;
  fs::create_directories(profile);
  // `timeout` guards against a browser that never finishes; it is not a
  // timing check.
  std::vector<std::string> args{"timeout", "-k", "10", "120", chromium.string(),
                                "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                "--user-data-dir=" + profile.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, "timeout", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return {127, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code != 0) ADD_FAILURE() << "chromium exited with " << code << ":\n" << kel::testing::readFile(err);
  return {code, kel::testing::readFile(out)};
}

// The server as start-up runs it, on the test schema, with mail pointed at a
// closed local port so that nothing leaves the machine.
struct RunningServer {
  explicit RunningServer(const platform::sql::Config& db)
      : port(kel::testing::freePort()),
        process(work.dir, {{"DB_HOST", db.host},
                           {"DB_PORT", db.port},
                           {"DB_USER", db.user},
                           {"DB_PASSWORD", db.password},
                           {"DB_NAME", db.schema},
                           {"PORT", std::to_string(port)},
                           {"SMTP_HOST", "127.0.0.1"},
                           {"SMTP_PORT", std::to_string(kel::testing::freePort())}}) {}
  bool ready() {
    if (!process.waitForLog("Starting server on port " + std::to_string(port) + "\n")) return false;
    return kel::testing::eventually([&] { return kel::testing::httpGet(port, "/").has_value(); }, 10s);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  WorkDir work;
  int port;
  ServerProcess process;
};

// One list of the rendered page: its count badge and its rows in page order,
// each as the id it carries and its text with the markup taken out.
struct RenderedList {
  std::string count;
  std::vector<std::string> ids;
  std::map<std::string, std::string> text;
  bool emptyRow = false;
};

std::string textOf(const std::string& html) {
  std::string t = std::regex_replace(html, std::regex("<[^>]*>"), " ");
  return std::regex_replace(t, std::regex(R"(\s+)"), " ");
}

RenderedList listOf(const std::string& dom, const std::string& section) {
  RenderedList list;
  auto start = dom.find("id=\"" + section + "\"");
  if (start == std::string::npos) return list;
  auto end = dom.find("</section>", start);
  std::string part = dom.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::smatch count;
  if (std::regex_search(part, count, std::regex(R"re(<span class="count">([^<]*)</span>)re"))) list.count = count[1];
  std::regex row(R"re(<tr data-quote="(\d+)">([\s\S]*?)</tr>)re");
  for (std::sregex_iterator it(part.begin(), part.end(), row), e; it != e; ++it) {
    list.ids.push_back((*it)[1]);
    list.text[(*it)[1]] = textOf((*it)[2]);
  }
  list.emptyRow = part.find("class=\"empty-row\"") != std::string::npos;
  return list;
}

class QuotesPageInBrowser : public kel::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    auto found = findOnPath("chromium");
    // A missing browser is a broken set-up, not a reason to pass quietly.
    ASSERT_TRUE(found) << "chromium is not installed: run scripts/setup";
    chromium_ = *found;
    ASSERT_TRUE(db().run(kel::testing::clearQuotes()));
    fs::create_directories(KEL_SCREENSHOT_DIR);
  }

  // Loads the page twice, once for its DOM and once for its picture.
  std::string load(RunningServer& server, const std::string& screenshot) {
    auto [code, dom] = runChromium(chromium_, server.work.dir, server.url("/go/quotes"), {"--dump-dom"});
    fs::path png = fs::path(KEL_SCREENSHOT_DIR) / screenshot;
    fs::remove(png);
    runChromium(chromium_, server.work.dir, server.url("/go/quotes"),
                {"--screenshot=" + png.string(), "--window-size=1280,1000", "--hide-scrollbars"});
    EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 0) << "no screenshot at " << png;
    return dom;
  }

  fs::path chromium_;
};

TEST_F(QuotesPageInBrowser, BothListsInOrderWithTheirWording) {
  ASSERT_TRUE(db().run(kel::testing::insertQuotes({
      {.id = 107, .validInDays = 7, .title = "ENQ-107 Pump spares", .firstName = "Grace"},
      {.id = 100, .validInDays = 0, .title = "ENQ-100 Valve set", .firstName = "Ann"},
      {.id = 103, .validInDays = 3, .title = "ENQ-103 Gaskets", .firstName = "O'Brien & <Sons>",
       .email = "accounts.payable.department@a-rather-long-company-name.example.com"},
      {.id = 101, .validInDays = 1, .title = "ENQ-101 Flow meter", .firstName = "Bob"},
      {.id = 108, .validInDays = 8, .title = "ENQ-108 Too far ahead"},
      {.id = 201, .validInDays = -1, .title = "ENQ-201 Seals", .firstName = "Chen"},
      {.id = 260, .validInDays = -60, .title = "ENQ-260 Bearings", .firstName = "Dana"},
      {.id = 214, .validInDays = -14, .title = "ENQ-214 Motor", .firstName = "Eve", .owner = "mary jones"},
      {.id = 261, .validInDays = -61, .title = "ENQ-261 Too long ago"},
      {.id = 202, .validInDays = -2, .title = "ENQ-202 Closed enquiry", .status = 3},
  })));
  ASSERT_TRUE(db().run(
      "INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username) VALUES "
      "(100, 1, '2026-03-13 21:00:00', 'jsmith'), "
      "(214, 1, CURRENT_DATE - INTERVAL 21 DAY, 'jsmith'), (214, 2, CURRENT_DATE - INTERVAL 7 DAY, 'jsmith')"));

  // The service's user holds only the least-privilege role.
  auto service = db().serviceConfig();
  ASSERT_TRUE(service.has_value()) << service.error().text();
  RunningServer server(*service);
  ASSERT_TRUE(server.ready()) << server.process.log();
  // The run at start tries quotes 107 and 260, due today, and fails on the
  // closed mail port; the strip shows that run.
  kel::testing::eventually([&] { return server.process.output().find("for quote 260") != std::string::npos; }, 30s);
  std::string dom = load(server, "quotes.png");
  ASSERT_NE(dom.find("<h1>Outstanding quotes</h1>"), std::string::npos) << dom;

  RenderedList soon = listOf(dom, "expiring-soon");
  EXPECT_EQ(soon.ids, (std::vector<std::string>{"100", "101", "103", "107"})) << dom;
  EXPECT_EQ(soon.count, "4");
  EXPECT_FALSE(soon.emptyRow);
  RenderedList expired = listOf(dom, "recently-expired");
  EXPECT_EQ(expired.ids, (std::vector<std::string>{"201", "214", "260"})) << dom;
  EXPECT_EQ(expired.count, "3");
  EXPECT_FALSE(expired.emptyRow);

  // Each row carries its own wording and reminder, not just the page.
  struct Expect {
    const RenderedList& list;
    const char* id;
    std::vector<const char*> words;
  } expects[] = {
      {soon, "100", {"expires today", "ENQ-100 Valve set", "Ann", "First Reminder", "Jsmith",
                     "sent 2026-03-13 21:00 UTC", "Second Reminder in 7 days"}},
      {soon, "101", {"expires tomorrow", "No Reminder", "Second Reminder in 8 days"}},
      {soon, "103", {"expires in 3 days", "O'Brien &amp; &lt;Sons&gt;", "Second Reminder in 10 days"}},
      {soon, "107", {"expires in 7 days", "First Reminder today"}},
      {expired, "201", {"expired yesterday", "Chen", "Second Reminder in 6 days"}},
      {expired, "214", {"expired 14 days ago", "Second Reminder", "Mary Jones", "Final Reminder in 46 days"}},
      {expired, "260", {"expired 60 days ago", "No Reminder", "Final Reminder today"}},
  };
  for (const auto& e : expects) {
    const std::string& text = e.list.text.count(e.id) ? e.list.text.at(e.id) : "";
    for (const char* w : e.words) EXPECT_NE(text.find(w), std::string::npos) << "quote " << e.id << ": " << w << " in " << text;
  }
  // The strip: this server's last run, its figures and its failure lines.
  auto strip = dom.find("<aside class=\"run-strip");
  ASSERT_NE(strip, std::string::npos) << dom;
  std::string stripText = textOf(dom.substr(strip, dom.find("</aside>", strip) - strip));
  for (const char* w : {"Reminder run on this server", "0 sent", "0 already sent", "2 failed",
                        "Error sending FirstReminder for quote 107: failed to send email",
                        "Error sending ThirdReminder for quote 260: failed to send email"}) {
    EXPECT_NE(stripText.find(w), std::string::npos) << w << " in " << stripText;
  }
  // Every link leads to this service or to a customer's address.
  std::regex link(R"re(<a [^>]*href="([^"]*)")re");
  for (std::sregex_iterator it(dom.begin(), dom.end(), link), e; it != e; ++it) {
    std::string href = (*it)[1];
    bool served = href == "/go/quotes" || href == "#main" || href.starts_with("mailto:");
    EXPECT_TRUE(served) << href;
  }
  // The hostile name stayed text: the browser made no element of it.
  EXPECT_EQ(dom.find("<sons>"), std::string::npos);
  // A long address is shortened on screen; the whole of it is the title.
  EXPECT_NE(dom.find("title=\"accounts.payable.department@a-rather-long-company-name.example.com\""),
            std::string::npos);
}

TEST_F(QuotesPageInBrowser, EmptyListsSaySo) {
  // The service's user holds only the least-privilege role.
  auto service = db().serviceConfig();
  ASSERT_TRUE(service.has_value()) << service.error().text();
  RunningServer server(*service);
  ASSERT_TRUE(server.ready()) << server.process.log();
  std::string dom = load(server, "quotes-empty.png");
  for (const char* section : {"expiring-soon", "recently-expired"}) {
    RenderedList list = listOf(dom, section);
    EXPECT_TRUE(list.ids.empty()) << section;
    EXPECT_EQ(list.count, "0") << section;
    EXPECT_TRUE(list.emptyRow) << section;
  }
  EXPECT_NE(dom.find("No quotes expire in the next 7 days."), std::string::npos) << dom;
  EXPECT_NE(dom.find("No quotes expired in the last 60 days."), std::string::npos) << dom;
}

}  // namespace
