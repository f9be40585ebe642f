/*
 * Runs tables of request targets through path cleaning and through whole routers, and compares
 * status, body and headers with fixed expectations. Each router is filled route by route and then
 * moved into a single Handler, which testhttp::record calls with a method and a target. The order
 * of registration matters: the first route that accepts a request answers it, and one that
 * declines leaves it to the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/router.hpp"
#include "platform/http/url.hpp"
#include "tests/support/http/response_recorder.hpp"

using namespace platform::http;

namespace {

// Empty and "." segments vanish, ".." removes the segment before it and stops at the root, and a
// closing slash is kept. So "/go/pdf/../" becomes "/go/" but "/go/pdf/.." becomes "/go".
TEST(Router, CanonicalPath) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"//", "/"},
      {"/go//quotes", "/go/quotes"},
      {"/go/quotes/", "/go/quotes/"},
      {"/go/./static/", "/go/static/"},
      {"/go/pdf/../x", "/go/x"},
      {"/go/pdf/..", "/go"},
      {"/go/pdf/../", "/go/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/b/../../..", "/"},
      {"/a/...", "/a/..."},
      {"/a/.b/", "/a/.b/"},
      {"/a\\..\\b", "/a\\..\\b"},  // a backslash is an ordinary byte in a path
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalPath(c.in), c.out) << "in: " << c.in;
}

Handler say(std::string text) {
  return [text](ResponseWriter& w, const Request&) { (void)w.write(text); };
}

TEST(Router, TriesRoutesInOrderAcrossLevels) {
  Router sub;
  sub.prefix("/files/", say("files"));
  sub.exact("/page", say("page"), {"GET"});
  Router top;
  top.subrouter("/app", std::move(sub));
  top.exact("/app/page", say("late page"), {"POST"});
  // A plain byte prefix, so it takes "/appendix" as well. HEAD "/app/page" also ends here, because
  // the two page routes name GET and POST; the length 8 checked below is that of "app rest", not
  // the 9 of "late page".
  top.prefix("/app", say("app rest"));
  // No other route covers this path, so a GET matches the path but not the method and gets 405
  // instead of 404.
  top.exact("/only", say("only"), {"PUT"});
  const Handler routes = std::move(top).handler();

  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/app/files/x", 200, "files"},
      {"GET", "/app/page", 200, "page"},
      // The method condition passes the request on to a later route.
      {"POST", "/app/page", 200, "late page"},
      {"HEAD", "/app/page", 200, ""},
      // The sub-router hands back what it cannot match.
      {"GET", "/app/page/", 200, "app rest"},
      {"GET", "/appendix", 200, "app rest"},
      {"GET", "/app/files", 200, "app rest"},
      {"GET", "/only", 405, ""},
      {"GET", "/elsewhere", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = testhttp::record(routes, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // HEAD falls through to the prefix route: its length, no body.
  EXPECT_EQ(testhttp::record(routes, "HEAD", "/app/page").header.get("Content-Length"), "8");
}

// Cleaning works on the decoded path: "/x/..%2F..%2Fetc" is "/x/../../etc" and ends as "/etc".
// Location is escaped again, so a decoded CR LF goes out as %0D%0A and starts no new header line.
TEST(Router, RedirectsToTheCleanedPathWithASafeLocation) {
  Router top;
  top.prefix("/", say("ok"));
  const Handler routes = std::move(top).handler();
  struct Case {
    std::string target, location;
  } cases[] = {
      {"/go//quotes", "/go/quotes"},
      {"/go/pdf/../x?a=1&b=%20", "/go/x?a=1&b=%20"},
      {"/a/./b/", "/a/b/"},
      {"//evil.example/", "/evil.example/"},
      {"/%2F%2Fevil.example", "/evil.example"},
      {"/x/..%2F..%2Fetc", "/etc"},
      {"/a/%0D%0ALocation:%20x/..", "/a"},
      {"/%0D%0AX:y/.", "/%0D%0AX:y"},
      {"/\\\\evil.example/./", "/%5C%5Cevil.example/"},
      {"/%E2%82%AC/./", "/%E2%82%AC/"},
      {"/%C0%AE%C0%AE/./", "/%C0%AE%C0%AE/"},
      {"/a/./?q=\"<>", "/a/?q=%22%3C%3E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = testhttp::record(routes, "GET", c.target);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.header.get("Location"), c.location);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(testhttp::record(routes, "GET", "/a/b?x=1").body, "ok");
}

// The route matches the decoded path, but stripPrefix also checks the raw form when there is one:
// "/%73/a" decodes to "/s/a" and reaches it, yet its raw path does not begin with "/s/".
TEST(Router, StripPrefixNeedsThePrefixInBothForms) {
  Router top;
  top.prefix("/s/", stripPrefix("/s/", [](ResponseWriter& w, const Request& r) {
               (void)w.write("path=" + r.path + " raw=" + r.rawPath);
             }));
  const Handler routes = std::move(top).handler();
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/s/a/b", 200, "path=a/b raw="},
      {"/s/a%2Fb", 200, "path=a/b raw=a%2Fb"},
      {"/s/", 200, "path= raw="},
      // The prefix spelled with escapes matches decoded but not raw.
      {"/%73/a", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = testhttp::record(routes, "GET", c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

}  // namespace
