#include "platform/smtp/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>

#include "platform/smtp/reply.hpp"
#include "tests/support/smtp/scripted_server.hpp"
#include "tests/support/smtp/smtp_fixture.hpp"

namespace platform::smtp {
namespace {

using kel::testing::ScriptedServer;
using kel::testing::SmtpServer;
using kel::testing::SmtpServerOptions;
using kel::testing::Step;
using kel::testing::TestCA;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string addr(int port, std::string_view host = "127.0.0.1") { return std::string(host) + ":" + std::to_string(port); }

Client mustDial(const std::string& address) {
  auto c = Client::dial(address);
  if (!c) ADD_FAILURE() << "dial " << address << ": " << c.error().text();
  return std::move(*c);
}

const std::vector<Step> kGreetEhlo = {{"", "220 scripted ESMTP"}, {"EHLO localhost", "250-scripted\r\n250 8BITMIME"}};

std::vector<Step> script(std::vector<Step> head, std::vector<Step> rest) {
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

TEST(ReplyParser, AssemblesAndRefusesLines) {
  struct Case {
    std::vector<std::string> lines;
    int code;           // 0: the last line is refused
    std::string text;
  };
  const Case cases[] = {
      {{"250 ok"}, 250, "ok"},
      {{"250"}, 250, ""},
      {{"250-first", "250-SIZE 100", "250 last"}, 250, "first\nSIZE 100\nlast"},
      {{"250-first", "251 last"}, 0, ""},
      {{"25"}, 0, ""},
      {{"2x0 ok"}, 0, ""},
      {{"250_ok"}, 0, ""},
      {{"650 ok"}, 0, ""},
      {{""}, 0, ""},
  };
  for (const auto& c : cases) {
    ReplyParser parser;
    core::Result<bool> done = false;
    for (const auto& line : c.lines) {
      done = parser.feed(line);
      if (!done) break;
    }
    if (c.code == 0) {
      EXPECT_FALSE(done.has_value()) << c.lines.back();
      continue;
    }
    ASSERT_TRUE(done.has_value() && *done) << c.lines.back();
    Reply r = parser.take();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
  }
}

// The wire form of the data: dot-stuffed, every line ending CRLF, whatever
// the pieces the writer was handed.
TEST(DataWriter, StuffsDotsAndEndsLinesWithCrlfAcrossWrites) {
  ScriptedServer server(script(kGreetEhlo, {{"MAIL FROM:<a@x>", "250 ok"},
                                            {"RCPT TO:<b@x>", "250 ok"},
                                            {"DATA", "354 go"},
                                            {"<data>", "250 queued"},
                                            {"QUIT", "221 bye"}}));
  Client c = mustDial(addr(server.port()));
  ASSERT_TRUE(c.mail("a@x"));
  ASSERT_TRUE(c.rcpt("b@x"));
  auto w = c.data();
  ASSERT_TRUE(w) << w.error().text();
  // A bare CR ends a line too (some relays read it so): the "." after it is
  // stuffed, never a lone end of data.
  for (std::string_view piece : {".lead\nbare\r", "\ncrlf\r\n..two\n", ".", "x\nlast", "\r.\r\nRCPT TO:<e@x>\r",
                                 ".\r", "end"}) {
    ASSERT_TRUE(w->write(piece));
  }
  ASSERT_TRUE(w->close());
  ASSERT_TRUE(c.quit());
  EXPECT_EQ(server.data(),
            "..lead\r\nbare\r\ncrlf\r\n...two\r\n..x\r\nlast\r\n..\r\nRCPT TO:<e@x>\r\n..\r\nend\r\n");
  EXPECT_EQ(server.mismatch(), "");
}

TEST(Client, RefusesLineBreaksInAddressesBeforeSending) {
  ScriptedServer server(script(kGreetEhlo, {{"MAIL FROM:<a@x>", "250 ok"}, {"RCPT TO:", "250 ok"}, {"QUIT", "221 bye"}}));
  Client c = mustDial(addr(server.port()));
  for (std::string_view bad : {"a@x\r\nRCPT TO:<evil@x>", "a@x\n", "\ra@x"}) {
    auto m = c.mail(bad);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), "smtp: A line must not contain CR or LF");
  }
  ASSERT_TRUE(c.mail("a@x"));
  auto r = c.rcpt("b@x\r\nDATA");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "smtp: A line must not contain CR or LF");
  // Anything that would end the path early and pass the rest as parameters.
  for (std::string_view bad : {"x@y.test> NOTIFY=SUCCESS ORCPT=rfc822;a@evil.example", "<b@x>", "b@x\t",
                               "b\x01@x", "b@x\x7f"}) {
    SCOPED_TRACE(bad);
    auto refused = c.rcpt(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "smtp: an address must not contain angle brackets, blanks or control characters");
  }
  // A blank stays inside the brackets: nothing to inject.
  ASSERT_TRUE(c.rcpt("\"b c\"@x"));
  ASSERT_TRUE(c.quit());
  EXPECT_THAT(server.received(),
              ElementsAre("EHLO localhost", "MAIL FROM:<a@x> BODY=8BITMIME", "RCPT TO:<\"b c\"@x>", "QUIT"));
}

TEST(Client, RemembersExtensionsAndLooksThemUpInUpperCase) {
  SmtpServer server;
  Client c = mustDial(addr(server.port()));
  EXPECT_TRUE(c.extension("8bitmime").has_value());
  EXPECT_TRUE(c.extension("SMTPUTF8").has_value());
  auto size = c.extension("size");
  ASSERT_TRUE(size.has_value());
  EXPECT_FALSE(size->empty());
  EXPECT_FALSE(c.extension("STARTTLS").has_value());
  EXPECT_FALSE(c.extension("CHUNKING-NOT-HERE").has_value());
}

TEST(Client, ReportsAServerThatHangsUp) {
  struct Case {
    std::vector<Step> script;
    std::string_view error;
  };
  const Case cases[] = {
      {{{"", ""}}, "smtp: connection closed by server"},
      {{{"", "220-partial"}, {"<close>", ""}}, "smtp: connection closed by server"},
      {{{"", "hello there"}}, "smtp: malformed reply line \"hello there\""},
      {{{"", "554 no service"}}, "554 no service"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    auto client = Client::dial(addr(server.port()));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(), c.error);
  }
  auto noPort = Client::dial("127.0.0.1");
  ASSERT_FALSE(noPort);
  auto badPort = Client::dial("127.0.0.1:65536");
  ASSERT_FALSE(badPort);
  EXPECT_THAT(badPort.error().text(), HasSubstr("invalid port"));
}

// A server that stops answering fails the step it stalls, once that step's
// own limit passes (the other limits stay at their minutes-long defaults, so
// the wrong limit would hang until the stalled server gives up), and the
// client hangs up.
TEST(Client, GivesUpOnAServerThatStopsAnswering) {
  using std::chrono::milliseconds;
  // Short, yet long enough for the steps before the stall on a busy machine.
  const milliseconds shortLimit(500);
  const std::vector<Step> greetTls = {{"", "220 scripted"}, {"EHLO localhost", "250-scripted\r\n250 STARTTLS"}};
  struct Case {
    std::string what;
    std::vector<Step> script;
    milliseconds Timeouts::*limit;
    std::function<core::Status(Client&)> step;  // null: the dial itself stalls
    std::string error;
  };
  const Case cases[] = {
      {"greeting", {{"", "<stall>"}}, &Timeouts::command, nullptr, "smtp: timed out waiting for the server's reply"},
      {"command reply", script(kGreetEhlo, {{"MAIL FROM:<a@x>", "<stall>"}}), &Timeouts::command,
       [](Client& c) { return c.mail("a@x"); }, "smtp: timed out waiting for the server's reply"},
      {"tls handshake", script(greetTls, {{"STARTTLS", "220 go ahead"}, {"", "<stall>"}}), &Timeouts::command,
       [](Client& c) { return c.startTLS("localhost"); }, "smtp: timed out in the tls handshake"},
      {"reply to the end of data",
       script(kGreetEhlo,
              {{"MAIL FROM:", "250 ok"}, {"RCPT TO:", "250 ok"}, {"DATA", "354 go"}, {"<data>", "<stall>"}}),
       &Timeouts::dataEnd,
       [](Client& c) -> core::Status {
         if (auto s = c.mail("a@x"); !s) return s;
         if (auto s = c.rcpt("b@x"); !s) return s;
         auto w = c.data();
         if (!w) return core::fail(w.error());
         if (auto s = w->write("Subject: t\r\n\r\nbody\r\n"); !s) return s;
         return w->close();
       },
       "smtp: timed out waiting for the server's reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    Timeouts limits;
    limits.*c.limit = shortLimit;
    auto client = Client::dial(addr(server.port()), limits);
    if (!c.step) {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().text(), c.error);
    } else {
      ASSERT_TRUE(client) << client.error().text();
      auto failed = c.step(*client);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().text(), c.error);
      // The connection is gone: nothing later waits on it.
      auto after = client->rcpt("c@x");
      ASSERT_FALSE(after);
      EXPECT_EQ(after.error().text(), "smtp: connection is closed");
    }
    EXPECT_EQ(server.mismatch(), "");
  }
}

// The server's verdict on the end of data decides whether the caller may
// send again: only 4xx/5xx, or a message whose "." never reached the socket,
// is a refusal; a 2xx is acceptance; everything else leaves it unknown.
TEST(DataWriter, JudgesTheEndOfData) {
  enum class Verdict { Accepted, Refused, Unknown };
  struct Case {
    std::string what;
    Step end;  // what the server does once DATA is answered
    Verdict verdict;
    std::string error = "";
    bool shortDeadline = false;
  };
  const Case cases[] = {
      {"250", {"<data>", "250 queued"}, Verdict::Accepted},
      {"251", {"<data>", "251 will forward"}, Verdict::Accepted},
      {"252", {"<data>", "252 cannot verify, will try"}, Verdict::Accepted},
      {"4xx", {"<data>", "451 try later"}, Verdict::Refused, "451 try later"},
      {"5xx on several lines", {"<data>", "554-no\r\n554 not\tat all"}, Verdict::Refused, "554 no not?at all"},
      {"1xx", {"<data>", "150 thinking"}, Verdict::Unknown, "150 thinking"},
      {"3xx", {"<data>", "354 more?"}, Verdict::Unknown, "354 more?"},
      {"silence past the caller's deadline", {"<data>", "<stall>"}, Verdict::Unknown,
       "smtp: timed out waiting for the server's reply", true},
      {"connection lost after the dot", {"<data>", ""}, Verdict::Unknown, "smtp: connection closed by server"},
      {"reset after 354, before the dot", {"<reset>", ""}, Verdict::Refused, "smtp: connection closed by server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(
        script(kGreetEhlo, {{"MAIL FROM:", "250 ok"}, {"RCPT TO:", "250 ok"}, {"DATA", "354 go"}, c.end}));
    // The deadline bounds the whole session; the step's own limit stays at
    // its ten minutes, past the scripted server's patience.
    auto ctx = c.shortDeadline ? core::Context::background().withTimeout(std::chrono::seconds(2))
                               : core::Context::background();
    auto client = Client::dial(ctx, addr(server.port()));
    ASSERT_TRUE(client) << client.error().text();
    ASSERT_TRUE(client->mail("a@x"));
    ASSERT_TRUE(client->rcpt("b@x"));
    auto w = client->data();
    ASSERT_TRUE(w) << w.error().text();
    core::Status st = w->write("Subject: t\r\n\r\nbody\r\n");
    // The reset is through before the final write goes (the server's script
    // has ended by then).
    if (c.end.expect == "<reset>") {
      EXPECT_EQ(server.mismatch(), "");
    }
    if (st) st = w->close();
    Verdict got = st ? Verdict::Accepted : core::is(st.error(), errUnconfirmed()) ? Verdict::Unknown : Verdict::Refused;
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.verdict)) << (st ? "" : st.error().text());
    if (!st && !c.error.empty()) {
      EXPECT_EQ(st.error().text(), c.error);
    }
    client->close();
    EXPECT_EQ(server.mismatch(), "");
  }
}

// Once the message is taken, a relay that never answers QUIT holds the
// caller a few seconds, not a command's minutes, and its failure still says
// that the message went.
TEST(Client, QuitAfterAcceptanceWaitsBrieflyAndSaysTheMessageWent) {
  ScriptedServer server(script(kGreetEhlo, {{"MAIL FROM:", "250 ok"},
                                            {"RCPT TO:", "250 ok"},
                                            {"DATA", "354 go"},
                                            {"<data>", "250 queued"},
                                            {"QUIT", "<stall>"}}));
  Client c = mustDial(addr(server.port()));
  ASSERT_TRUE(c.mail("a@x"));
  ASSERT_TRUE(c.rcpt("b@x"));
  auto w = c.data();
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write("Subject: t\r\n\r\nbody\r\n"));
  ASSERT_TRUE(w->close());
  auto q = c.quit();
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text(), "smtp: timed out waiting for the server's reply");
  EXPECT_TRUE(core::is(q.error(), errAccepted()));
  EXPECT_EQ(server.mismatch(), "");
}

// With PIPELINING a write carries several commands; one that fails names the
// first command it carried, never the recipient already accepted before it.
// (The second recipient is long enough that its write is still going when
// the connection is reset.)
TEST(Client, PipelinedFailureNamesTheCommandThatFailed) {
  ScriptedServer server(
      script({{"", "220 scripted"}, {"EHLO localhost", "250-scripted\r\n250 PIPELINING"}},
             {{"MAIL FROM:<a@x>", "250 ok"}, {"RCPT TO:<b@x>", "250 ok"}, {"<reset on more>", ""}}));
  Client c = mustDial(addr(server.port()));
  const std::vector<std::string> to = {"b@x", "c" + std::string(8 << 20, 'x') + "@x", "d@x"};
  std::size_t failedAt = 99;
  auto w = c.envelope("a@x", to, failedAt);
  ASSERT_FALSE(w);
  EXPECT_EQ(failedAt, 2u) << w.error().text();
  EXPECT_EQ(server.mismatch(), "");
}

// A listener whose queue is full drops further connection attempts, as an
// overloaded or firewalled host does: the connect limit ends the dial.
TEST(Client, GivesUpOnAConnectionThatNeverOpens) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor full(io);
  full.open(asio::ip::tcp::v4());
  full.bind({asio::ip::make_address("127.0.0.1"), 0});
  full.listen(0);
  asio::ip::tcp::socket queued(io);
  queued.connect(full.local_endpoint());  // the one place in the queue

  Timeouts limits;
  limits.connect = std::chrono::milliseconds(500);
  std::string address = addr(full.local_endpoint().port());
  auto client = Client::dial(address, limits);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text(), "smtp: connect " + address + ": timed out");
}

// STARTTLS verifies the certificate against the trusted roots and the name.
class StartTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCA(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override {
    const char* old = ::getenv("SSL_CERT_FILE");
    oldCertFile_ = old ? std::optional<std::string>(old) : std::nullopt;
  }
  void TearDown() override {
    if (oldCertFile_) ::setenv("SSL_CERT_FILE", oldCertFile_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
  }
  static TestCA* ca_;
  std::optional<std::string> oldCertFile_;
};
TestCA* StartTls::ca_ = nullptr;

TEST_F(StartTls, VerifiesTheServerAgainstTrustedRootsAndName) {
  struct Case {
    std::string bindHost;
    std::string name;
    bool trustCA;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1", "localhost", true, true},
      {"127.0.0.1", "127.0.0.1", true, true},
      {"127.0.0.1", "localhost", false, false},
      {"127.0.0.2", "127.0.0.2", true, false},  // not a name the certificate holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.trustCA ? " trusted" : " untrusted"));
    if (c.trustCA) ::setenv("SSL_CERT_FILE", ca_->caFile().c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
    SmtpServerOptions options;
    options.host = c.bindHost;
    options.tls = ca_;
    SmtpServer server(options);
    Client client = mustDial(addr(server.port(), c.bindHost));
    ASSERT_TRUE(client.extension("STARTTLS").has_value());
    auto tls = client.startTLS(c.name);
    EXPECT_EQ(tls.has_value(), c.ok) << (tls ? "" : tls.error().text());
    EXPECT_EQ(client.tlsActive(), c.ok);
    if (!c.ok) {
      EXPECT_THAT(tls.error().text(), HasSubstr("certificate verify failed"));
      continue;
    }
    // After the handshake the client greets again and goes on under TLS.
    ASSERT_TRUE(client.mail("a@x"));
    ASSERT_TRUE(client.rcpt("b@x"));
    auto w = client.data();
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("Subject: t\r\n\r\nbody\r\n"));
    ASSERT_TRUE(w->close());
    ASSERT_TRUE(client.quit());
    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].tls);
  }
}

TEST(Client, RefusesDataSentAheadOfTheTlsHandshake) {
  ScriptedServer server(script({{"", "220 scripted"}, {"EHLO localhost", "250-scripted\r\n250 STARTTLS"}},
                               {{"STARTTLS", "220 go ahead\r\n250 injected"}}));
  Client c = mustDial(addr(server.port()));
  auto tls = c.startTLS("localhost");
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().text(), "smtp: server sent data before the tls handshake");
}

TEST(Client, AuthRefusalsSendNoCredentialsAndQuit) {
  struct Case {
    std::string host;
    std::string credentialsFor;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.2", "127.0.0.2", "unencrypted connection"},
      {"127.0.0.1", "localhost", "wrong host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ScriptedServer server(script({{"", "220 scripted"}, {"EHLO localhost", "250-scripted\r\n250 AUTH PLAIN"}},
                                 {{"QUIT", "221 bye"}}),
                          c.host);
    Client client = mustDial(addr(server.port(), c.host));
    auto a = client.auth({"", "user", "secret", c.credentialsFor});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), c.error);
    EXPECT_THAT(server.received(), ElementsAre("EHLO localhost", "QUIT"));
  }
}

TEST(Client, AuthFailuresCancelTheExchangeThenQuit) {
  struct Case {
    std::string reply;
    std::vector<std::string> sent;
    std::string error;
  };
  // "AGpvZQBzZWNyZXQ=" is "\0joe\0secret".
  const Case cases[] = {
      {"535 5.7.8 bad credentials", {"EHLO localhost", "AUTH PLAIN AGpvZQBzZWNyZXQ=", "QUIT"},
       "535 5.7.8 bad credentials"},
      {"334 ", {"EHLO localhost", "AUTH PLAIN AGpvZQBzZWNyZXQ=", "*", "QUIT"}, "smtp: unexpected server challenge"},
  };
  for (const auto& c : cases) {
    std::vector<Step> steps = {{"", "220 scripted"},
                               {"EHLO localhost", "250-scripted\r\n250 AUTH PLAIN"},
                               {"AUTH PLAIN", c.reply}};
    if (c.reply.starts_with("334")) steps.push_back({"*", "501 cancelled"});
    steps.push_back({"QUIT", "221 bye"});
    ScriptedServer server(steps);
    Client client = mustDial(addr(server.port(), "localhost"));
    auto a = client.auth({"", "joe", "secret", "localhost"});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), c.error);
    EXPECT_EQ(server.received(), c.sent);
  }
}

}  // namespace
}  // namespace platform::smtp
