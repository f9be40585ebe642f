/*
 * Drives the server over real loopback sockets and checks the replies and how connections end; two
 * tests call the worker pool and the connection placement directly. Many of the socket tests share
 * the demo handler, whose paths each provoke one kind of reply, inside a TestServer that listens
 * when built and stops when destroyed. testhttp::get and request open a new connection per call,
 * while a Conn stays open for pipelining and raw malformed input. A test that owns a Server must
 * listen first, serve on a second thread, then stop and join.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "platform/http/server/placement.hpp"
#include "platform/http/server/server.hpp"
#include "platform/http/server/worker_pool.hpp"
#include "tests/platform/http/test_client.hpp"
#include "tests/support/eventually.hpp"

using namespace platform::http;
using testhttp::Conn;
using testhttp::TestServer;

namespace {

// Long enough that the server sends it chunked instead of holding it back to count its length, as
// the "/long" and "/partial" cases expect.
const std::string kLong(10000, 'a');

void demo(ResponseWriter& w, const Request& r) {
  if (r.path == "/short") {
    (void)w.write("hello");
  } else if (r.path == "/html") {
    (void)w.write("\n <!DOCTYPE html><p>x");
  } else if (r.path == "/long") {
    // A hundred writes of 100 bytes, so the reply has to be put together in order from many small
    // pieces.
    for (size_t i = 0; i < kLong.size(); i += 100) (void)w.write(std::string_view(kLong).substr(i, 100));
  } else if (r.path == "/typed") {
    // A type set by the handler is kept; for the other replies with a body the expected type
    // follows from the bytes written, as "/html" shows.
    w.header().set("Content-Type", "application/json");
    (void)w.write("{}");
  } else if (r.path == "/partial") {
    (void)w.write(kLong);
    // By now the 200 and part of the body have gone out, so the error cannot change the status and
    // its text just follows the body: kLong, then "boom" and a newline.
    error(w, "boom", 500);
  } else if (r.path == "/status") {
    // The first status wins: the reply is expected to be 201, with the second call ignored.
    w.writeHeader(201);
    w.writeHeader(500);
  } else if (r.path == "/crlf") {
    // Sent as it stands, this value would end its own line and begin a Set-Cookie field, which is
    // the field the test looks for.
    w.header().set("X-Evil", "a\r\nSet-Cookie: x=1");
    (void)w.write("ok");
  } else if (r.path == "/echo") {
    (void)w.write(r.method + " " + r.path + " raw=" + r.rawPath + " q=" + r.rawQuery);
  } else if (r.path == "/throw") {
    throw std::runtime_error("handler fault");
  } else {
    notFound(w, r);
  }
}

TEST(Server, RepliesAreFramedLikeTheHandlerWroteThem) {
  TestServer srv(demo);
  struct Case {
    std::string target;
    int status;
    std::string contentType;
    // An empty value skips the comparison, as in the echo cases, which are not chunked. That the
    // field is absent is asserted for the chunked cases alone.
    std::string contentLength;  // "" = absent
    bool chunked;
    std::string body;
  } cases[] = {
      {"/short", 200, "text/plain; charset=utf-8", "5", false, "hello"},
      {"/html", 200, "text/html; charset=utf-8", "21", false, "\n <!DOCTYPE html><p>x"},
      {"/long", 200, "text/plain; charset=utf-8", "", true, kLong},
      {"/typed", 200, "application/json", "2", false, "{}"},
      {"/partial", 200, "text/plain; charset=utf-8", "", true, kLong + "boom\n"},
      {"/status", 201, "", "0", false, ""},
      {"/nothing", 404, "text/plain; charset=utf-8", "19", false, "404 page not found\n"},
      {"/echo?a=%20b", 200, "text/plain; charset=utf-8", "", false, "GET /echo raw= q=a=%20b"},
      {"http://other.example/echo?z", 200, "text/plain; charset=utf-8", "", false, "GET /echo raw= q=z"},
      {"/%65cho", 200, "text/plain; charset=utf-8", "", false, "GET /echo raw=/%65cho q="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = testhttp::get(srv.port(), c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header.get("Content-Type"), c.contentType);
    if (!c.contentLength.empty()) {
      EXPECT_EQ(r.header.get("Content-Length"), c.contentLength);
    }
    if (c.chunked) {
      EXPECT_FALSE(r.header.has("Content-Length"));
    }
    EXPECT_EQ(r.chunked, c.chunked);
    EXPECT_EQ(r.body, c.body);
    EXPECT_FALSE(r.header.get("Date").empty());
  }

  // HEAD runs the same handler; the length is that of the body GET would get, and the body itself
  // is left out.
  auto head = testhttp::request(srv.port(), "HEAD", "/short");
  EXPECT_EQ(head.header.get("Content-Length"), "5");
  EXPECT_EQ(head.body, "");

  auto crlf = testhttp::get(srv.port(), "/crlf");
  EXPECT_FALSE(crlf.header.has("Set-Cookie"));
  EXPECT_EQ(crlf.body, "ok");
}

// HTTP/1.0 knows no chunked coding, so a reply of unknown length can be ended only by closing the
// connection.
TEST(Server, Http10LongReplyEndsWithTheConnection) {
  TestServer srv(demo);
  Conn c(srv.port());
  c.send("GET /long HTTP/1.0\r\n\r\n");
  std::string all = c.readAll();
  EXPECT_THAT(all, testing::StartsWith("HTTP/1.0 200 OK\r\n"));
  EXPECT_THAT(all, testing::Not(testing::HasSubstr("chunked")));
  // The body follows the blank line directly and is the last thing received, so there are no chunk
  // sizes in it and no mark from readAll after it.
  EXPECT_THAT(all, testing::EndsWith("\r\n\r\n" + kLong));
}

TEST(Server, KeepAliveCarriesSeveralRequests) {
  TestServer srv(demo);
  Conn c(srv.port());
  // Pipelined in one write: answered in order on the same connection.
  c.send("GET /short HTTP/1.1\r\nHost: x\r\n\r\nGET /long HTTP/1.1\r\nHost: x\r\n\r\n"
         "HEAD /short HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read().body, "hello");
  EXPECT_EQ(c.read().body, kLong);
  // The reply to HEAD announces five bytes that never come; without the flag the parser would wait
  // for them.
  EXPECT_EQ(c.read(true).header.get("Content-Length"), "5");
  // A small body is read and dropped, and the connection goes on.
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET /short HTTP/1.1\r\nHost: x\r\n\r\n");
  // Had the server left either body in the stream, its bytes would be taken for the start of the
  // next request: the second one runs straight on as "abcGET /short".
  EXPECT_EQ(c.read().body, "POST /echo raw= q=");
  EXPECT_EQ(c.read().body, "POST /echo raw= q=");
  EXPECT_EQ(c.read().body, "hello");
  // A hundred fields are allowed.
  std::string fields;
  // These 99 and Host make exactly the hundred allowed.
  for (int i = 0; i < 99; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
  c.send("GET /short HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
  EXPECT_EQ(c.read().body, "hello");

  // In HTTP/1.0 a connection closes after the reply unless the client asks to keep it. The first
  // request asks and the server confirms; the second does not, so the close follows its reply.
  Conn old(srv.port());
  old.send("GET /short HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto r = old.read();
  EXPECT_EQ(r.header.get("Connection"), "keep-alive");
  old.send("GET /short HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.read().body, "hello");
  EXPECT_TRUE(old.closedByPeer());
}

// Refused (or, for a body not worth reading, answered) and closed.
TEST(Server, AmbiguousOrMalformedRequestsAreRefusedAndClosed) {
  std::string manyFields;
  // Four bytes each, 404 in all, so the request stays far below the 4096 header bytes set here and
  // the 431 comes from the number of fields, not their size.
  for (int i = 0; i < 101; ++i) manyFields += "a:\r\n";
  ServerLimits limits;
  limits.headerBytes = 4096;
  // The chunked case below declares a chunk of hex 65, which is 101 bytes: one more than this
  // limit.
  limits.bodyBytes = 100;
  TestServer srv(demo, limits);
  struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"length and chunked", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"coding other than chunked", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", 400},
      {"chunked not last", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400},
      {"gzip then length", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"chunked in 1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"differing lengths", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"length list", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 4\r\n\r\nabcd", 400},
      {"garbage line", "GARBAGE\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"no host", "GET /short HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET /short HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad chunk", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", 400},
      {"bare LF in header", "GET /short HTTP/1.1\r\nHost: x\nX: y\r\n\r\n", 400},
      {"bare LF throughout", "GET /short HTTP/1.1\nHost: x\n\n", 400},
      {"bare LF blank line", "GET /short HTTP/1.1\r\nHost: x\r\n\n", 400},
      // Trailer fields would pass by the field limit and the folding check.
      {"trailer field", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", 400},
      {"folded trailer", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n 2\r\n\r\n", 400},
      {"huge header", "GET /short HTTP/1.1\r\nHost: x\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", 431},
      {"101 fields", "GET /short HTTP/1.1\r\nHost: x\r\n" + manyFields + "\r\n", 431},
      {"folded framing", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n", 400},
      {"folded field", "GET /short HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\tb\r\n\r\n", 400},
      // A body longer than is worth reading: answered, unread, then closed.
      {"long body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n", 200},
      {"long chunked body", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'a') + "\r\n0\r\n\r\n", 200},
      // No "100 Continue": no route takes a body.
      {"expects continue", "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(srv.port());
    conn.send(c.raw);
    // Returns when the server closes, so the reply and the end of the connection are checked
    // together.
    std::string all = conn.readAll();
    EXPECT_THAT(all, testing::StartsWith("HTTP/1.1 " + std::to_string(c.status) + " "));
    EXPECT_THAT(all, testing::HasSubstr("Connection: close"));
    // readAll adds this mark when reading ends in an error other than a close or reset. The two
    // checks above would pass even with it, so this one establishes that the connection ended.
    EXPECT_THAT(all, testing::Not(testing::HasSubstr("<timeout>")));
  }
  // Neither the refused nor clients stalled mid-header hold anyone else up.
  std::vector<std::unique_ptr<Conn>> stalled;
  // Each request breaks off inside the name of the Host field, and the vector keeps the sockets
  // open while a new client is served.
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<Conn>(srv.port()));
    stalled.back()->send("GET /short HTTP/1.1\r\nHo");
  }
  EXPECT_EQ(testhttp::get(srv.port(), "/short").body, "hello");
}

// A client that sends its whole body before it reads, as most do, gets the
// reply to a body the server will not read, not a reset in the middle of
// sending: the rest of the body is read and dropped before the close.
TEST(Server, UnreadLongBodyEndsInTheReplyNotAReset) {
  TestServer srv(demo);
  const std::string body(16 << 20, 'x');
  // One path that the handler answers and one that ends in its 404; the body has to be drained in
  // both cases.
  for (const char* target : {"/echo", "/nowhere"}) {
    SCOPED_TRACE(target);
    Conn c(srv.port());
    // The write throws on a socket error, so a reset while the 16 MiB are still being sent fails
    // the test here.
    EXPECT_NO_THROW(c.send(std::string("POST ") + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body));
    std::string all = c.readAll();
    EXPECT_THAT(all, testing::StartsWith("HTTP/1.1 "));
    EXPECT_THAT(all, testing::HasSubstr("Connection: close"));
  }
}

// A client that pipelines many requests delays only itself: what waits for a
// worker behind someone else's request goes after every first request.
TEST(WorkerPool, PipelinedWorkWaitsBehindFirstRequests) {
  // With a single worker the jobs run one after another, so the recorded order is the order in
  // which the pool picked them.
  platform::http::WorkerPool pool(1, 8);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    // The label is copied because it is a parameter of the outer lambda, which has returned by the
    // time the job runs; the mutex and the list outlive the pool's work and are taken by
    // reference.
    return [&, what] {
      std::lock_guard lock(mu);
      order.push_back(what);
    };
  };
  // Keeps the worker busy until the other three jobs are queued; otherwise a pipelined one could
  // run before "first" is submitted.
  ASSERT_TRUE(pool.submit([gate] { gate.wait(); }));
  ASSERT_TRUE(pool.submit(note("pipelined 1"), true));
  ASSERT_TRUE(pool.submit(note("pipelined 2"), true));
  ASSERT_TRUE(pool.submit(note("first")));
  // Must come before join, which would otherwise wait for a worker that is itself waiting at the
  // gate.
  release.set_value();
  pool.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "pipelined 1", "pipelined 2"}));
}

TEST(Server, HandlerFaultCostsOnlyThatRequest) {
  TestServer srv(demo);
  EXPECT_EQ(testhttp::get(srv.port(), "/throw").status, 500);
  EXPECT_EQ(testhttp::get(srv.port(), "/short").body, "hello");
}

TEST(Server, ContextIsCancelledWhenTheClientLeaves) {
  std::promise<bool> seen;
  auto fut = seen.get_future();
  std::atomic<bool> entered{false};
  // Built after the promise and the flag, so it is destroyed, and its threads stopped, before the
  // things its handler refers to.
  TestServer srv([&](ResponseWriter& w, const Request& r) {
    entered = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    std::stop_token tok = r.context.stopToken();
    // The predicate is always false, so the wait ends by a stop request or after ten seconds, and
    // the token tells which of the two it was.
    bool cancelled = cv.wait_for(lock, tok, std::chrono::seconds(10), [] { return false; }) || tok.stop_requested();
    seen.set_value(cancelled);
    (void)w.write("late");
  });
  {
    Conn c(srv.port());
    c.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    // Hanging up earlier could drop the request before the handler ran, and nothing would then set
    // the promise.
    kel::testing::eventually([&] { return entered.load(); }, std::chrono::seconds(5));
  }  // the client hangs up once its request is in the handler
  // Shorter than the handler's own ten seconds, so a cancellation that never arrives fails here.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(fut.get());
}

TEST(Server, EmptyHostListensOnEveryInterface) {
  Server server(demo);
  ASSERT_TRUE(server.listen(":0"));
  // serve() blocks until stop(), hence the thread. The port is already bound by listen, so the
  // client may connect before the thread gets going.
  std::thread t([&] { (void)server.serve(); });
  EXPECT_EQ(testhttp::get(server.port(), "/short").body, "hello");
  server.stop();
  t.join();
}

// The listener takes the one address it is given, however it is written;
// the loopback of the other family is then not served.
TEST(Server, ListensOnTheAddressGiven) {
  struct Case {
    std::string host;
    const char* served;
    const char* notServed;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "::1"},
      {"::1", "::1", "127.0.0.1"},
      {"localhost", "127.0.0.1", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Server server(demo);
    ASSERT_TRUE(server.listen(joinHostPort(c.host, "0")));
    std::thread t([&] { (void)server.serve(); });
    // Tries a bare TCP connect and sends no request; the overload with an error code turns a
    // refusal into false instead of an exception.
    auto reachable = [&](const char* address) {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket s(io);
      boost::system::error_code ec;
      s.connect({boost::asio::ip::make_address(address), server.port()}, ec);
      return !ec;
    };
    EXPECT_TRUE(reachable(c.served));
    EXPECT_FALSE(reachable(c.notServed));
    server.stop();
    t.join();
  }
  // The "invalid" top-level domain is reserved and never resolves, so the lookup fails on any
  // network.
  auto s = Server(demo).listen("no-such-host.invalid:0");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().text(), testing::HasSubstr("lookup no-such-host.invalid"));
}

// The processor number wraps round the number of loops: 3 with two loops gives loop 1. That loop
// keeps the connection at 22 against 4, but at 40 against 10 it goes to the least loaded one.
TEST(Placement, ConnectionsFollowTheirProcessorUnlessALoopRunsFarAhead) {
  struct Case {
    const char* name;
    int cpu;
    std::vector<size_t> live;
    size_t loop;
  } cases[] = {
      {"its processor's loop", 1, {5, 5}, 1},
      {"more processors than loops", 3, {0, 0}, 1},
      {"one loop", 7, {100}, 0},
      {"a client's first connections stay together", 0, {22, 4}, 0},
      {"one queue for every connection", 0, {40, 10}, 1},
      {"the least loaded of several", 2, {9, 3, 60, 8}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t next = 0;
    EXPECT_EQ(placeConnection(c.cpu, c.live, next), c.loop);
  }
  // Without a processor, loops take turns.
  std::vector<size_t> live{0, 0, 0};
  // Carried from call to call; since the loads stay equal, it alone moves the choice on, and the
  // fourth call wraps back to loop 0.
  size_t next = 0;
  std::vector<size_t> got;
  for (int i = 0; i < 4; ++i) got.push_back(placeConnection(-1, live, next));
  EXPECT_EQ(got, (std::vector<size_t>{0, 1, 2, 0}));
}

TEST(Server, ListenAndServeReportsBadAddresses) {
  // Holds a port for the whole test, so that the last case asks for one already taken.
  TestServer busy(demo);
  struct Case {
    std::string addr;
    std::string text;
  } cases[] = {
      {":abc", "invalid port"},
      {":99999", "invalid port"},
      {":", "invalid port"},
      {"8080", "missing port"},
      {":" + std::to_string(busy.port()), "address already in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    // Would block if it managed to listen, so each address here has to fail before serving starts.
    auto s = listenAndServe(c.addr, demo);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().text(), testing::HasSubstr(c.text));
  }
}

}  // namespace
