/*
 * Checks the router that buildRouter returns by sending real HTTP requests to a server running it.
 * The fixture lays out a small file tree in a scratch directory, moves the process there and then
 * starts the server, with page and health handlers that write fixed bodies. The tests reach it
 * through port(): a table compares status, body and Location, and a raw connection compares exact
 * bytes. The last test builds its own router with a null page handler and needs no files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cmd/server/routes.hpp"
#include "tests/platform/http/test_client.hpp"

namespace fs = std::filesystem;
using platform::http::Request;
using platform::http::ResponseWriter;
using testhttp::TestServer;

namespace {

// The served directories are relative to the working directory, so each
// test runs in a scratch one.
class RoutesTest : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The process id keeps test processes that run side by side out of each other's tree.
    dir_ = fs::temp_directory_path() / ("kel-routes-" + std::to_string(::getpid()));
    // A run that ended before TearDown can leave a tree behind under a reused process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "static" / "css");
    fs::create_directories(dir_ / "webroot" / "pdf");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // server starts.
    std::ofstream(dir_ / "static" / "css" / "site.css") << "body{}";
    std::ofstream(dir_ / "webroot" / "pdf" / "Q1.pdf") << "%PDF-1.4";
    fs::current_path(dir_);
    server_ = std::make_unique<TestServer>(buildRouter(
        [](ResponseWriter& w, const Request&) { (void)w.write("<!DOCTYPE html><title>quotes</title>"); },
        ServedDirs{}, [](ResponseWriter& w, const Request&) { (void)w.write("ok\n"); }));
  }
  void TearDown() override {
    // The server stops before its files go, and the process leaves the directory before it is
    // removed.
    server_.reset();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  uint16_t port() { return server_->port(); }

  fs::path old_, dir_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(RoutesTest, RouteTable) {
  // The two 404 texts differ by the final newline, which tells whether the catch-all or the file
  // handler answered a row.
  const std::string catchAll = "404 page not found";
  const std::string fileNotFound = "404 page not found\n";
  struct Case {
    std::string method, target;
    int status;
    std::string body, location;
  } cases[] = {
      {"GET", "/go/quotes", 200, "<!DOCTYPE html><title>quotes</title>", ""},
      {"POST", "/go/quotes", 404, catchAll, ""},
      {"HEAD", "/go/quotes", 404, "", ""},
      {"GET", "/go/quotes/", 404, catchAll, ""},
      {"GET", "/go/health", 200, "ok\n", ""},
      {"HEAD", "/go/health", 200, "", ""},
      {"POST", "/go/health", 404, catchAll, ""},
      {"GET", "/go/quotes?x=1", 200, "<!DOCTYPE html><title>quotes</title>", ""},
      {"GET", "/go", 404, catchAll, ""},
      {"GET", "/go/", 404, catchAll, ""},
      {"GET", "/gofoo", 404, catchAll, ""},
      {"GET", "/", 404, catchAll, ""},
      {"DELETE", "/elsewhere", 404, catchAll, ""},
      {"GET", "/go/static", 404, catchAll, ""},
      {"GET", "/go/static/css/site.css", 200, "body{}", ""},
      {"POST", "/go/static/css/site.css", 200, "body{}", ""},
      {"GET", "/go/static/css", 301, "", "css/"},
      {"GET", "/go/static/missing.css", 404, fileNotFound, ""},
      {"GET", "/go/static/index.html", 301, "", "./"},
      {"GET", "/go/pdf/Q1.pdf", 200, "%PDF-1.4", ""},
      {"GET", "/go/pdf/../static/css/site.css", 301, "", "/go/static/css/site.css"},
      {"GET", "/go//quotes", 301, "", "/go/quotes"},
      {"GET", "/go/./quotes?a=1", 301, "", "/go/quotes?a=1"},
      // The prefix spelled with an escape is not the prefix.
      {"GET", "/go/%73tatic/css/site.css", 404, fileNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = testhttp::request(port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header.get("Location"), c.location);
  }
}

TEST_F(RoutesTest, CatchAllBytesAndHeaders) {
  testhttp::Conn c(port());
  // Connection: close asks the server to hang up after its response, so the end of the stream ends
  // the reply.
  c.send("GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string all = c.readAll();
  EXPECT_THAT(all, testing::StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(all, testing::HasSubstr("\r\nContent-Type: text/plain; charset=utf-8\r\n"));
  // 18 is the length of "404 page not found" without a newline.
  EXPECT_THAT(all, testing::HasSubstr("\r\nContent-Length: 18\r\n"));
  EXPECT_THAT(all, testing::Not(testing::HasSubstr("X-Content-Type-Options")));
  EXPECT_THAT(all, testing::EndsWith("\r\n\r\n404 page not found"));

  // The file handler's 404 carries the nosniff header that the catch-all's lacks.
  auto fileMiss = testhttp::get(port(), "/go/pdf/nope.pdf");
  EXPECT_EQ(fileMiss.header.get("X-Content-Type-Options"), "nosniff");
  auto listing = testhttp::get(port(), "/go/static/");
  EXPECT_EQ(listing.header.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(listing.body, testing::HasSubstr("<a href=\"css/\">css/</a>"));
  auto pdf = testhttp::get(port(), "/go/pdf/Q1.pdf");
  EXPECT_EQ(pdf.header.get("Content-Type"), "application/pdf");
}

TEST(RoutesWithoutPage, QuotesEndAtTheCatchAll) {
  TestServer srv(buildRouter(nullptr));
  auto r = testhttp::get(srv.port(), "/go/quotes");
  EXPECT_EQ(r.status, 404);
  // No trailing newline, so this is the catch-all's answer.
  EXPECT_EQ(r.body, "404 page not found");
}

}  // namespace
