// The response framing without a socket, through the recorder.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "platform/http/response_writer.hpp"
#include "tests/support/http/response_recorder.hpp"

using namespace platform::http;
using testhttp::makeRequest;
using testhttp::ResponseRecorder;

namespace {

// 5000 bytes is past the 4096 that the writer holds back, so a reply with this body starts going
// out before its handler returns, unlike the five bytes of "hello".
const std::string kLong(5000, 'x');

// Makes 50 writes of 100 bytes from kLong. No single write passes 4096 bytes, but the running
// total does at the 41st (4100), so the header must be settled in the middle of the handler.
void writeInPieces(ResponseWriter& w, std::string_view s) {
  for (size_t i = 0; i < s.size(); i += 100) (void)w.write(s.substr(i, 100));
}

// A file to send with writeFile, removed with the fixture.
struct TempFile {
  // mkstemp overwrites the six X's in place, so this must be a writable string, and afterwards it
  // holds the real name that the destructor unlinks.
  std::string path = "/tmp/framing_test.XXXXXX";
  int fd;
  explicit TempFile(std::string_view content) {
    fd = ::mkstemp(path.data());
    // A partial write counts as failure too, since the cases rely on all 5000 bytes being in the
    // file.
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
      throw std::runtime_error("temp file");
  }
  ~TempFile() {
    ::close(fd);
    ::unlink(path.c_str());
  }
};

TEST(Framing, LengthOrChunksAsTheHandlerWrote) {
  TempFile file(kLong);
  struct Case {
    const char* name;
    std::string method;
    unsigned version;
    Handler h;
    int status;
    // "-" cannot be mistaken for a length. Together with chunked false it means the reply states
    // no length at all: in the 1.0 case the close of the connection ends the body, hence keepOpen
    // false there.
    std::string contentLength;  // "-": absent
    bool chunked;
    std::string body;
    bool keepOpen;
  } cases[] = {
      {"short", "GET", 11, [](ResponseWriter& w, const Request&) { (void)w.write("hello"); }, 200, "5", false, "hello", true},
      {"long", "GET", 11, [](ResponseWriter& w, const Request&) { writeInPieces(w, kLong); }, 200, "-", true, kLong, true},
      {"long declared", "GET", 11,
       [](ResponseWriter& w, const Request&) {
         // Set before the first write, because the header can no longer change once more than 4096
         // bytes are written. With the length known, no chunks are needed.
         w.header().set("Content-Length", "5000");
         writeInPieces(w, kLong);
       },
       200, "5000", false, kLong, true},
      {"long in 1.0", "GET", 10, [](ResponseWriter& w, const Request&) { writeInPieces(w, kLong); }, 200, "-", false, kLong, false},
      {"head short", "HEAD", 11, [](ResponseWriter& w, const Request&) { (void)w.write("hello"); }, 200, "5", false, "", true},
      {"head long", "HEAD", 11, [](ResponseWriter& w, const Request&) { writeInPieces(w, kLong); }, 200, "-", false, "", true},
      {"writes nothing", "GET", 11, [](ResponseWriter&, const Request&) {}, 200, "0", false, "", true},
      {"status only", "GET", 11, [](ResponseWriter& w, const Request&) { w.writeHeader(204); }, 204, "-", false, "", true},
      {"throws first", "GET", 11, [](ResponseWriter&, const Request&) { throw std::runtime_error("x"); }, 500, "26",
       false, "500 Internal Server Error\n", false},
      {"falls short of its length", "GET", 11,
       [](ResponseWriter& w, const Request&) {
         // Three bytes of ten arrive. The connection cannot be kept, or the client would take the
         // next reply's first seven bytes as the rest of this body.
         w.header().set("Content-Length", "10");
         (void)w.write("abc");
       },
       200, "10", false, "", false},
      {"file of declared length", "GET", 11,
       [&](ResponseWriter& w, const Request&) {
         w.header().set("Content-Length", "5000");
         (void)dynamic_cast<FileWriter&>(w).writeFile(file.fd, 0, 5000);
       },
       200, "5000", false, kLong, true},
      {"file behind bytes, chunked", "GET", 11,
       [&](ResponseWriter& w, const Request&) {
         (void)w.write("ab");
         (void)dynamic_cast<FileWriter&>(w).writeFile(file.fd, 0, 5000);
         (void)w.write("cd");
       },
       200, "-", true, "ab" + kLong + "cd", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseRecorder rec(makeRequest(c.method, "/", c.version));
    rec.serve(c.h);
    EXPECT_EQ(rec.status(), c.status);
    EXPECT_EQ(rec.header().has("Content-Length") ? rec.header().get("Content-Length") : "-", c.contentLength);
    EXPECT_EQ(rec.chunked(), c.chunked);
    EXPECT_EQ(rec.keepOpen(), c.keepOpen);
    // The 500 closes the connection yet is a whole reply, its 26 bytes matching its
    // Content-Length. For other rows that close, completeness and body are not compared.
    if (c.keepOpen || c.status == 500) {
      EXPECT_TRUE(rec.complete()) << rec.raw();
      EXPECT_EQ(rec.body(), c.body);
    }
  }
}

TEST(Framing, HeldBackUntilFourKilobytes) {
  ResponseRecorder rec;
  rec.serve([&](ResponseWriter& w, const Request&) {
    (void)w.write(std::string(4096, 'a'));
    // Checked inside the handler, since after it returns the reply is finished and sent whatever
    // its size. Exactly 4096 bytes are still held; the next one releases them.
    EXPECT_EQ(rec.raw(), "");
    // The header can still change until then.
    w.header().set("X-Late", "yes");
    (void)w.write("b");
    EXPECT_THAT(rec.raw(), testing::HasSubstr("X-Late: yes\r\n"));
    EXPECT_THAT(rec.raw(), testing::HasSubstr("Transfer-Encoding: chunked\r\n"));
  });
  EXPECT_EQ(rec.body(), std::string(4096, 'a') + "b");
}

TEST(Framing, ThrowAfterTheReplyBeganCutsItShort) {
  ResponseRecorder rec;
  rec.serve([](ResponseWriter& w, const Request&) {
    // The 200 status line has left by the 41st piece, so the exception can no longer be turned
    // into a 500 as in "throws first". Only a missing end and a closed connection can tell the
    // client.
    writeInPieces(w, kLong);
    throw std::runtime_error("late fault");
  });
  EXPECT_EQ(rec.status(), 200);
  EXPECT_FALSE(rec.complete());
  EXPECT_FALSE(rec.keepOpen());
  EXPECT_THAT(rec.raw(), testing::Not(testing::HasSubstr("500")));
}

}  // namespace
