/*
 * Sends requests to a static file handler over a real directory tree and checks status, headers
 * and body for redirects, listings, byte ranges, conditional headers and paths that try to leave
 * the root. The fixture builds the tree anew for each test, gives the files written by put() one
 * fixed modification time, and mounts the handler both behind a router and bare. Requests run
 * in-process through record(), except where a test needs a socket to see how a connection ends.
 * The entity-tag test uses no files and calls serveContent from a handler of its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "platform/http/files/file_server.hpp"
#include "platform/http/http_time.hpp"
#include "platform/http/router.hpp"
#include "tests/platform/http/test_client.hpp"
#include "tests/support/http/response_recorder.hpp"

using namespace platform::http;
using testhttp::TestServer;
namespace fs = std::filesystem;

namespace {

constexpr std::time_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// Ten thousand bytes of the repeated alphabet, so a slice shows where it was taken: offset 9995
// leaves 11 when divided by 26, so the last five bytes are `lmnop`.
std::string bigContent() {
  std::string s;
  for (int i = 0; i < 10000; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Request headers and the status they must bring.
struct CondCase {
  const char* name;
  Headers headers;
  int status;
};

// <tmp>/root is served; <tmp>/outside holds what no request may read.
class FileServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's tree.
    base_ = fs::temp_directory_path() / ("kel-fs-" + std::to_string(::getpid()));
    // A run that died before TearDown may have left files under the same process id, and they
    // would show up in the listings.
    fs::remove_all(base_);
    root_ = base_ / "root";
    fs::create_directories(root_ / "sub" / "dir2");
    fs::create_directories(root_ / "sub" / "a");
    fs::create_directories(root_ / "withindex");
    fs::create_directories(base_ / "outside");
    // put() creates no directories, so the ones above have to exist by now.
    put("outside/secret.txt", "SECRET");
    put("root/hello.txt", "hello world\n");
    // This file and the next have no extension, so their type has to come from the content:
    // `%PDF-` gives application/pdf, and the control bytes give application/octet-stream.
    put("root/data", "%PDF-1.4 body");
    put("root/noext", std::string("\x01\x02\x03 binary", 10));
    put("root/empty.txt", "");
    put("root/big.bin", bigContent());
    put("root/sub/a.txt", "a");
    // Two names that can't go into a link as they are: one has characters special to HTML and
    // URLs, the other begins like a URL scheme.
    put("root/sub/b&<c>.txt", "b");
    put("root/sub/x:y.txt", "x");
    put("root/withindex/index.html", "<h1>index</h1>");
    // The first two links lead out of the root and must be refused; the third stays inside and
    // must be served.
    fs::create_directory_symlink(base_ / "outside", root_ / "link_out");
    fs::create_symlink(base_ / "outside" / "secret.txt", root_ / "secret_link");
    fs::create_symlink(root_ / "hello.txt", root_ / "link_in");
    Router top;
    // The file server looks up paths relative to its root, so the mount prefix has to be taken off
    // first.
    top.prefix("/f/", stripPrefix("/f/", fileServer(root_.string())));
    routed_ = std::move(top).handler();
    // Without the router in front, so the file handler meets raw dot segments.
    bare_ = stripPrefix("/f/", fileServer(root_.string()));
  }
  // remove_all deletes a symbolic link itself and doesn't follow it, so the links in the tree do
  // no harm here.
  void TearDown() override { fs::remove_all(base_); }
  // Writes a file below base_ with the modification time that the Last-Modified and conditional
  // checks count on.
  void put(const std::string& rel, const std::string& content) {
    fs::path p = base_ / rel;
    std::ofstream(p, std::ios::binary) << content;
    // The time can be set only after the temporary stream above has closed, since writing the
    // content would move it again.
    utimbuf t{kMtime, kMtime};
    ::utime(p.c_str(), &t);
  }
  // Goes through the router; a test that wants bare_ calls record() itself.
  testhttp::Reply request(std::string_view method, std::string_view target, const Headers& headers = {}) {
    return testhttp::record(routed_, method, target, headers);
  }
  testhttp::Reply get(std::string_view target, const Headers& headers = {}) { return request("GET", target, headers); }

  fs::path base_, root_;
  Handler routed_, bare_;
};

TEST_F(FileServerTest, RedirectsListingsAndFailures) {
  const std::string nf = "404 page not found\n";
  // Entries are sorted by name, with directories among the files and marked by a slash. A link is
  // percent-encoded and then escaped for HTML, so `b&<c>.txt` becomes `b&amp;%3Cc%3E.txt`, while
  // the visible text is only escaped for HTML. The `./` keeps `x:` from being read as a scheme.
  const std::string listing =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
      "<a href=\"a/\">a/</a>\n"
      "<a href=\"a.txt\">a.txt</a>\n"
      "<a href=\"b&amp;%3Cc%3E.txt\">b&amp;&lt;c&gt;.txt</a>\n"
      "<a href=\"dir2/\">dir2/</a>\n"
      "<a href=\"./x:y.txt\">x:y.txt</a>\n"
      "</pre>\n";
  // Locations are relative to the requested path, and a query is carried along. A file asked for
  // with a slash goes to `../hello.txt`, a directory without one to `sub/`, and index.html to
  // `./`. The last is decided by name alone: the root has no index.html, yet the request is
  // redirected.
  struct Case {
    std::string target;
    int status;
    std::string location, contentType, body;
  } cases[] = {
      {"/f/hello.txt", 200, "", "text/plain; charset=utf-8", "hello world\n"},
      {"/f/hello.txt/", 301, "../hello.txt", "", ""},
      {"/f/sub", 301, "sub/", "", ""},
      {"/f/sub?x=1", 301, "sub/?x=1", "", ""},
      {"/f/sub/", 200, "", "text/html; charset=utf-8", listing},
      {"/f/withindex/", 200, "", "text/html; charset=utf-8", "<h1>index</h1>"},
      {"/f/withindex/index.html", 301, "./", "", ""},
      {"/f/index.html?a=b", 301, "./?a=b", "", ""},
      {"/f/missing.txt", 404, "", "text/plain; charset=utf-8", nf},
      {"/f/sub/missing/", 404, "", "text/plain; charset=utf-8", nf},
      {"/f/data", 200, "", "application/pdf", "%PDF-1.4 body"},
      {"/f/noext", 200, "", "application/octet-stream", std::string("\x01\x02\x03 binary", 10)},
      {"/f/empty.txt", 200, "", "text/plain; charset=utf-8", ""},
      {"/f/link_in", 200, "", "text/plain; charset=utf-8", "hello world\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header.get("Location"), c.location);
    // Redirect rows name no expected type, so the header isn't compared for them.
    if (c.status != 301) {
      EXPECT_EQ(r.header.get("Content-Type"), c.contentType);
    }
    EXPECT_EQ(r.body, c.body);
    // nosniff keeps a browser from treating the plain error text as HTML.
    if (c.status == 404) {
      EXPECT_EQ(r.header.get("X-Content-Type-Options"), "nosniff");
    }
  }
  auto file = get("/f/hello.txt");
  EXPECT_EQ(file.header.get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(file.header.get("Accept-Ranges"), "bytes");
  // HEAD announces the length GET would send, here eleven characters and a newline, but sends no
  // body.
  auto head = request("HEAD", "/f/hello.txt");
  EXPECT_EQ(head.header.get("Content-Length"), "12");
  EXPECT_EQ(head.body, "");
  // A listing is generated rather than read from a file, yet HEAD must know its exact size as
  // well.
  auto headList = request("HEAD", "/f/sub/");
  EXPECT_EQ(headList.header.get("Content-Length"), std::to_string(listing.size()));
  auto rootList = get("/f/");
  EXPECT_THAT(rootList.body, testing::HasSubstr("<a href=\"big.bin\">big.bin</a>\n<a href=\"data\">"));
}

// Spells the way out of the root in many forms: plain dots, percent-encoding, backslashes, NUL
// bytes, overlong UTF-8 and symbolic links. The forms with `%252e` decode once to `%2e`, which
// must then stay an ordinary name; decoding a second time would turn it into a dot.
TEST_F(FileServerTest, NothingOutsideTheRootIsReachable) {
  const char* attacks[] = {
      "/f/../outside/secret.txt",
      "/f/%2e%2e/outside/secret.txt",
      "/f/..%2foutside%2fsecret.txt",
      "/f/sub/%2e%2e%2f%2e%2e%2f..%2foutside/secret.txt",
      "/f/..%5c..%5coutside%5csecret.txt",
      "/f/%5c..%5c..%5coutside%5csecret.txt",
      "/f/%00../outside/secret.txt",
      "/f/hello.txt%00/../../outside/secret.txt",
      "/f/%c0%ae%c0%ae/outside/secret.txt",
      "/f/%c0%ae%c0%ae%c0%af%c0%ae%c0%ae%c0%afoutside/secret.txt",
      "/f/%e0%80%ae%e0%80%ae/outside/secret.txt",
      "/f/%ff%fe/../../outside/secret.txt",
      "/f/%252e%252e/outside/secret.txt",
      "/f/%252e%252e%252foutside%252fsecret.txt",
      "/f/link_out/secret.txt",
      "/f/link_out/",
      "/f/secret_link",
      "/f//../outside/secret.txt",
      "/f/.../outside/secret.txt",
  };
  // Both mounts get the same targets, so the file server has to hold without help from the router.
  for (const Handler* handler : {&routed_, &bare_}) {
    for (const char* target : attacks) {
      SCOPED_TRACE(target);
      auto r = testhttp::record(*handler, "GET", target);
      // A redirect is an allowed answer beside 404, which is why its Location is examined below.
      EXPECT_THAT(r.status, testing::AnyOf(301, 404)) << r.body;
      EXPECT_THAT(r.body, testing::Not(testing::HasSubstr("SECRET")));
      std::string loc = r.header.get("Location");
      // A Location that starts with `//` names another host. Browsers take a backslash for a
      // slash, and a line break would end the header early, so the next check excludes those too.
      EXPECT_FALSE(loc.starts_with("//")) << loc;
      EXPECT_EQ(loc.find_first_of("\\\r\n"), std::string::npos) << loc;
    }
  }
}

TEST_F(FileServerTest, ByteRanges) {
  const std::string big = bigContent();
  std::string many = "bytes=0-0";
  // Appends 2-2, 4-4 and so on up to 300-300. That makes 151 ranges of one byte each without
  // overlap, far less than the file, so only their number can be the reason for sending the plain
  // file.
  for (int i = 1; i <= 150; ++i) many.append(",").append(std::to_string(i * 2)).append("-").append(std::to_string(i * 2));
  struct Case {
    // Both positions are inclusive, and a leading minus counts from the end: `-5` in 10000 bytes
    // is 9995-9999. A suffix longer than the file, `-20000`, covers all of it and still counts as
    // a range, with status 206.
    std::string range;
    int status;
    std::string contentRange, body;  // body "*" = the whole file
  } cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/10000", big.substr(0, 10)},
      {"bytes=-5", 206, "bytes 9995-9999/10000", big.substr(9995)},
      {"bytes=-20000", 206, "bytes 0-9999/10000", "*"},
      {"bytes=9990-", 206, "bytes 9990-9999/10000", big.substr(9990)},
      {"bytes=9995-20000", 206, "bytes 9995-9999/10000", big.substr(9995)},
      {"bytes= 3-4 ,", 206, "bytes 3-4/10000", big.substr(3, 2)},
      {"bytes=20000-,3-4", 206, "bytes 3-4/10000", big.substr(3, 2)},
      {"bytes=10000-", 416, "bytes */10000", "invalid range: failed to overlap\n"},
      {"bytes=-0", 416, "bytes */10000", "invalid range: failed to overlap\n"},
      {"bytes=5-2", 416, "", "invalid range\n"},
      {"bytes=abc", 416, "", "invalid range\n"},
      {"bytes=1", 416, "", "invalid range\n"},
      {"bytes=--1", 416, "", "invalid range\n"},
      // Another unit is ignored; a last position past the end (even past
      // 2^63) only clamps.
      {"items=0-1", 200, "", "*"},
      {"bytes=0-99999999999999999999999", 206, "bytes 0-9999/10000", "*"},
      {"bytes=9998-9223372036854775808", 206, "bytes 9998-9999/10000", big.substr(9998)},
      {"bytes=99999999999999999999999-", 416, "", "invalid range\n"},
      // Overlaps that add up to more than the file, or absurd counts, get
      // the plain file.
      {"bytes=0-,0-,0-", 200, "", "*"},
      {many, 200, "", "*"},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters, or the row with 151 ranges would flood the failure message.
    SCOPED_TRACE(c.range.substr(0, 40));
    auto r = get("/f/big.bin", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header.get("Content-Range"), c.contentRange);
    EXPECT_EQ(r.body, c.body == "*" ? big : c.body);
  }

  // Two ranges that both fit make a multipart reply: the first two bytes, then the last three,
  // 9997-9999.
  auto multi = get("/f/big.bin", {{"Range", "bytes=0-1,-3"}});
  EXPECT_EQ(multi.status, 206);
  std::string ct = multi.header.get("Content-Type");
  ASSERT_THAT(ct, testing::StartsWith("multipart/byteranges; boundary="));
  // The server picks the boundary, so it is read from the header and used to build the expected
  // body.
  std::string b = ct.substr(ct.find('=') + 1);
  EXPECT_EQ(multi.body, "--" + b + "\r\nContent-Range: bytes 0-1/10000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nab" +
                            "\r\n--" + b + "\r\nContent-Range: bytes 9997-9999/10000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                            big.substr(9997) + "\r\n--" + b + "--\r\n");
  // The length covers the delimiters and part headers as well as the file's bytes.
  EXPECT_EQ(multi.header.get("Content-Length"), std::to_string(multi.body.size()));

  // An empty file has no position 0, so even `0-` can't be satisfied.
  auto empty = get("/f/empty.txt", {{"Range", "bytes=0-"}});
  EXPECT_EQ(empty.status, 416);
}

TEST_F(FileServerTest, LargeFilesArriveWhole) {
  std::string large;
  // Steps of seven through the alphabet, A, H, O, V, C and so on, so a shift by a single byte
  // shows.
  for (int i = 0; i < 300000; ++i) large += static_cast<char>('A' + (i * 7) % 26);
  put("root/large.txt", large);
  auto full = get("/f/large.txt");
  EXPECT_EQ(full.header.get("Content-Length"), "300000");
  EXPECT_EQ(full.body, large);
  // From 1000 to 200999 inclusive is 200000 bytes, with both ends in the middle of the file.
  auto part = get("/f/large.txt", {{"Range", "bytes=1000-200999"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, large.substr(1000, 200000));
  // The ranges add up to 200000 of 300000 bytes, so they are sent as parts; a sum above the file's
  // size would bring the plain file.
  auto two = get("/f/large.txt", {{"Range", "bytes=0-99999,200000-"}});
  EXPECT_EQ(two.status, 206);
  EXPECT_THAT(two.body, testing::HasSubstr(large.substr(200000) + "\r\n--"));
  auto head = request("HEAD", "/f/large.txt");
  EXPECT_EQ(head.header.get("Content-Length"), "300000");
  EXPECT_EQ(head.body, "");

  // Over a socket: a reply that ends with the connection, and clients that
  // go away in the middle.
  Router top;
  top.prefix("/f/", stripPrefix("/f/", fileServer(root_.string())));
  TestServer server(std::move(top));
  auto port = [&] { return server.port(); };
  testhttp::Conn old(port());
  // An HTTP/1.0 request without keep-alive ends with the connection, so readAll() returns, and the
  // file has to be the last thing received.
  old.send("GET /f/large.txt HTTP/1.0\r\n\r\n");
  EXPECT_THAT(old.readAll(), testing::EndsWith("\r\n\r\n" + large));

  // Clients that reset the connection mid-file cost the server nothing.
  for (int i = 0; i < 20; ++i) {
    testhttp::Conn gone(port());
    gone.send("GET /f/large.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    // Lingering with a timeout of zero turns the close into a reset. The close happens as `gone`
    // leaves scope, with the reply unread.
    gone.socket().set_option(boost::asio::socket_base::linger(true, 0));
  }
  // After twenty resets the same server must still answer.
  EXPECT_EQ(testhttp::get(port(), "/f/hello.txt").body, "hello world\n");
}

TEST_F(FileServerTest, ConditionalRequestsCompareWholeSeconds) {
  // One second to either side of the file's time, the smallest step an HTTP date can express.
  const std::string t = formatHttpTime(kMtime), before = formatHttpTime(kMtime - 1),
                    after = formatHttpTime(kMtime + 1);
  // If-None-Match decides even when it doesn't match: these files have no entity tag, so `"x"`
  // fails and the equal date beside it is ignored, giving 200. For the same reason If-Match with a
  // tag gives 412. A date that can't be read is ignored, and an If-Range that doesn't hold drops
  // the range, so the whole file comes with 200.
  const CondCase cases[] = {
      {"ims equal", {{"If-Modified-Since", t}}, 304},
      {"ims rfc850", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {"ims asctime", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {"ims later", {{"If-Modified-Since", after}}, 304},
      {"ims earlier", {{"If-Modified-Since", before}}, 200},
      {"ims garbage", {{"If-Modified-Since", "yesterday"}}, 200},
      {"ius earlier", {{"If-Unmodified-Since", before}}, 412},
      {"ius equal", {{"If-Unmodified-Since", t}}, 200},
      {"inm star", {{"If-None-Match", "*"}}, 304},
      {"inm beats ims", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", t}}, 200},
      {"if-match without etag", {{"If-Match", "\"x\""}}, 412},
      {"if-match star", {{"If-Match", "*"}}, 200},
      {"if-range date", {{"Range", "bytes=0-1"}, {"If-Range", t}}, 206},
      {"if-range stale date", {{"Range", "bytes=0-1"}, {"If-Range", before}}, 200},
      {"if-range etag", {{"Range", "bytes=0-1"}, {"If-Range", "\"x\""}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = get("/f/hello.txt", c.headers);
    EXPECT_EQ(r.status, c.status);
    // A 304 sends no content and so no type, but it repeats the date the client compares with next
    // time.
    if (c.status == 304) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header.get("Last-Modified"), t);
      EXPECT_FALSE(r.header.has("Content-Type"));
    }
  }
}

TEST(ServeContent, EntityTagsTakePartWhenTheHandlerSetsOne) {
  Handler note = [](ResponseWriter& w, const Request& r) {
    // Must be set before serveContent(), which takes the tag from the response header to judge the
    // conditions.
    w.header().set("Etag", "\"v1\"");
    serveContent(w, r, "note.txt", kMtime, "content");
  };
  // The two headers compare differently. If-None-Match ignores the weak mark, so `W/"v1"` matches
  // and gives 304; If-Match wants a strong tag, so the same value gives 412.
  const CondCase cases[] = {
      {"inm same", {{"If-None-Match", "\"v0\", \"v1\""}}, 304},
      {"inm weak", {{"If-None-Match", "W/\"v1\""}}, 304},
      {"inm other", {{"If-None-Match", "\"v2\""}}, 200},
      {"if-match same", {{"If-Match", "\"v1\""}}, 200},
      {"if-match weak", {{"If-Match", "W/\"v1\""}}, 412},
      {"if-match other", {{"If-Match", "\"v2\""}}, 412},
      {"if-range same", {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}}, 206},
      {"if-range other", {{"Range", "bytes=0-1"}, {"If-Range", "\"v2\""}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testhttp::record(note, "GET", "/", c.headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 304) {
      // With an entity tag the date adds nothing.
      EXPECT_FALSE(r.header.has("Last-Modified"));
      EXPECT_EQ(r.header.get("Etag"), "\"v1\"");
    }
  }
}

// The served directory is held open between requests; still, whatever
// its path names at the moment of a request is what is served.
TEST_F(FileServerTest, ChangesToTheServedDirectoryShowAtOnce) {
  // Joins status and body into one string, so each step below is a single comparison.
  auto body = [&](const std::string& target) {
    auto r = get(target);
    return std::to_string(r.status) + " " + r.body;
  };
  EXPECT_EQ(body("/f/hello.txt"), "200 hello world\n");
  // Files reached through the open directory would still be there after the rename; the 404 shows
  // that the path itself is checked again.
  fs::rename(root_, base_ / "old");
  EXPECT_EQ(body("/f/hello.txt"), "404 404 page not found\n");
  fs::create_directories(root_);
  put("root/hello.txt", "replaced");
  EXPECT_EQ(body("/f/hello.txt"), "200 replaced");
  fs::remove_all(root_);
  // The moved tree still has the first hello.txt, so the old text returns. A root that is itself a
  // link is followed, unlike links below it that lead outside.
  fs::create_directory_symlink(base_ / "old", root_);
  EXPECT_EQ(body("/f/hello.txt"), "200 hello world\n");
}

}  // namespace

namespace {

// Counts the entries of a listing by their opening link tags.
size_t links(const std::string& body) {
  size_t n = 0;
  for (size_t at = body.find("<a href="); at != std::string::npos; at = body.find("<a href=", at + 1)) ++n;
  return n;
}

}  // namespace

// A listing is made on an event loop: its entries and its bytes are bounded,
// and it says when it is not whole.
TEST_F(FileServerTest, ALargeDirectoryIsListedInPart) {
  fs::create_directories(root_ / "many");
  // One file more than the 5000 links expected below, so the limit on entries cuts the list. Each
  // temporary stream leaves an empty file.
  for (int i = 0; i < 5001; ++i) std::ofstream(root_ / "many" / ("f" + std::to_string(i)));
  fs::create_directories(root_ / "long");
  // Here the byte limit cuts the list, since 3000 entries are below the other one. Each name has
  // over 200 characters and appears in both the link and the text, so the entries need more than
  // 1.2 million bytes, above the 1048576 of one mebibyte.
  for (int i = 0; i < 3000; ++i) std::ofstream(root_ / "long" / (std::to_string(i) + std::string(200, 'n')));
  struct {
    const char* dir;
    // Zero means the count isn't checked, because in the directory of long names it depends on how
    // many entries fit.
    size_t links;
  } cases[] = {{"/f/many/", 5000}, {"/f/long/", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto r = get(c.dir);
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, testing::HasSubstr("Not every entry is listed."));
    // The extra 1024 bytes leave room for the text around the entries, such as the closing notice.
    EXPECT_LE(r.body.size(), (1u << 20) + 1024);
    if (c.links != 0) {
      EXPECT_EQ(links(r.body), c.links);
    }
  }
  // A small one is whole.
  EXPECT_THAT(get("/f/sub/").body, testing::Not(testing::HasSubstr("Not every entry")));
}
