/*
 * Sends mail through a Mailer to servers run by the tests and checks what arrives on the wire:
 * envelope, headers, body, the order of commands and the exact error texts. Most tests build the
 * mailer with service(), fill the template from reminderData() and take the received message apart
 * with parse(). SmtpServer acts as a working server with optional TLS, login and refusals, whereas
 * ScriptedServer follows a fixed list of steps to bring about faults. The Authenticated fixture
 * alters SSL_CERT_FILE for the whole process and puts it back after each test.
 */
#include "internal/kel/email/mailer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/smtp/scripted_server.hpp"
#include "tests/support/smtp/mail_to.hpp"
#include "tests/support/smtp/smtp_fixture.hpp"

namespace kel::email {
namespace {

using kel::testing::ReceivedMessage;
using kel::testing::ScriptedServer;
using kel::testing::SmtpServer;
using kel::testing::SmtpServerOptions;
using kel::testing::Step;
using kel::testing::TestCA;
using platform::core::Map;
using platform::core::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The internal blind copies that service() configures. They turn up in the expected recipients
// after the To and Cc addresses, even where a test passes no blind copy itself.
const std::array<std::string, 2> kInternal = {"archive@kel.test", "copies@kel.test"};

// Sets no user name and no password, so a mailer from here does not log in. Tests that need other
// settings change them on the returned object before sending.
Mailer service(std::int64_t port, std::string host = "127.0.0.1") {
  MailSettings s;
  s.SMTPHost = std::move(host);
  s.SMTPPort = port;
  s.FromAddress = "quotes@kel.test";
  s.DefaultBccs = kInternal;
  return Mailer(std::move(s), kel::testing::mailTemplates());
}

// The default customer name holds all of `<`, `&` and `>`, so a template that forgot to escape it
// would show. The keys are the names the templates use, as in {{.CustomerName}}.
Value reminderData(std::string customer = "Ann <&> Co") {
  return Value(Map{{"CustomerName", Value(std::move(customer))},
                   {"SubmissionDate", Value("14/03/2026")},
                   {"ExpiryDate", Value("21/03/2026")},
                   {"QuoteRef", Value("EQ-1042")}});
}

// A loopback port with nothing listening: any attempt to connect fails with
// "failed to dial", so another error proves no connection was tried.
int deadPort() {
  // Binding to port 0 lets the system pick a free port. The acceptor closes when the function
  // returns, which leaves the number without a listener.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct ParsedMessage {
  // Keeps one value per name, so a repeated header overwrites the earlier one.
  std::map<std::string, std::string> headers;
  // Keeps each occurrence in order; a header written twice shows here as a larger count.
  std::vector<std::string> headerNames;
  std::string body;
};

// Expects the blank line between headers and body, and each header on one line as `Name: value`.
// It does not join folded headers.
ParsedMessage parse(const std::string& data) {
  ParsedMessage m;
  auto end = data.find("\r\n\r\n");
  // This is an EXPECT because a fatal assertion cannot be used in a function that returns a value.
  EXPECT_NE(end, std::string::npos) << data;
  std::string_view head(data.data(), end);
  m.body = data.substr(end + 4);
  // Takes one line per round. For `From: a`, CRLF, `To: b` the first round cuts at the CRLF and
  // leaves `To: b`. The last line has no CRLF, since the search for the blank line cut it off, and
  // so it empties the rest.
  while (!head.empty()) {
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    auto colon = line.find(": ");
    std::string name(line.substr(0, colon));
    m.headerNames.push_back(name);
    m.headers[name] = std::string(line.substr(colon + 2));
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
  }
  return m;
}

// An empty string counts as unset. Both unset gives one notice that names both variables, one
// unset gives a notice naming that one, and with both set there is no notice at all.
TEST(EmailSettings, NoticeNamesTheUnsetBlindCopyMailboxes) {
  struct Case {
    std::array<std::string, 2> bccs;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {{"", ""}, "No internal blind copy configured: SMTP_DEFAULT_BCC_1 and SMTP_DEFAULT_BCC_2 are unset"},
      {{"archive@kel.test", ""}, "One internal blind copy is not sent: SMTP_DEFAULT_BCC_2 is unset"},
      {{"", "copies@kel.test"}, "One internal blind copy is not sent: SMTP_DEFAULT_BCC_1 is unset"},
      {{"archive@kel.test", "copies@kel.test"}, std::nullopt},
  };
  for (const auto& c : cases) {
    MailSettings s;
    s.DefaultBccs = c.bccs;
    EXPECT_EQ(blindCopyNotice(s), c.notice) << c.bccs[0] << "," << c.bccs[1];
  }
}

TEST(JoinAddresses, JoinsWithCommaAndBlank) {
  EXPECT_EQ(joinAddresses({}), "");
  EXPECT_EQ(joinAddresses({"a@x"}), "a@x");
  // An empty entry is not dropped: three entries give two separators, with nothing between them.
  EXPECT_EQ(joinAddresses({"a@x", "", "b@x"}), "a@x, , b@x");
}

// Sends three mails to one server, a plain one, one with copies and one with an empty host, and
// then examines them together in the order they were sent.
TEST(SendTemplateEmail, PlainDeliveryEnvelopeAndHeaders) {
  SmtpServer server;
  Mailer s = service(server.port());
  ASSERT_TRUE(s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "Reminder: Quote EQ-1042 Expires Soon",
                                  "quotes/first_reminder.html", reminderData(), {}, {}));
  // The same address as recipient and copy is asked for twice; blind copies
  // go to the envelope only.
  auto sent = s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "Follow-Up", "quotes/second_reminder.html", reminderData(),
                                  {"bob@customer.test", "ann@customer.test"}, {"audit@kel.test"});
  ASSERT_TRUE(sent) << sent.error().text();

  // An empty host dials this machine.
  ASSERT_TRUE(service(server.port(), "")
                  .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {}));

  auto got = server.messages();
  // The third message is the one sent with the empty host, so this count also proves that it
  // reached the local server.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].from, "quotes@kel.test");
  EXPECT_EQ(got[0].options, "BODY=8BITMIME SMTPUTF8");
  EXPECT_FALSE(got[0].tls);
  // The envelope order is the recipient, the Cc addresses, the internal copies and last the
  // caller's blind copies. In the second mail that makes 1 + 2 + 2 + 1 = 6 entries, with ann twice
  // because duplicates are not merged.
  EXPECT_THAT(got[0].recipients, ElementsAre("ann@customer.test", "archive@kel.test", "copies@kel.test"));
  EXPECT_THAT(got[1].recipients, ElementsAre("ann@customer.test", "bob@customer.test", "ann@customer.test",
                                             "archive@kel.test", "copies@kel.test", "audit@kel.test"));

  ParsedMessage first = parse(got[0].data);
  // Comparing the whole map also shows what must be absent: without copies there is no Cc header,
  // and the internal blind copies leave no Bcc header.
  EXPECT_EQ(first.headers, (std::map<std::string, std::string>{
                               {"From", "quotes@kel.test"},
                               {"To", "ann@customer.test"},
                               {"Subject", "Reminder: Quote EQ-1042 Expires Soon"},
                               {"MIME-Version", "1.0"},
                               {"Content-Type", "text/html; charset=\"UTF-8\""},
                           }));
  // The map above would hide a header written twice, while the list of names would then hold more
  // than five.
  EXPECT_EQ(first.headerNames.size(), 5u);
  ParsedMessage second = parse(got[1].data);
  EXPECT_EQ(second.headers["Cc"], "bob@customer.test, ann@customer.test");
  EXPECT_EQ(second.headers.count("Bcc"), 0u);
  EXPECT_THAT(second.body, Not(HasSubstr("audit@kel.test")));
}

// A mailbox nobody configured gets nothing; one that is configured gets its
// copy through the envelope alone.
TEST(SendTemplateEmail, InternalBlindCopiesGoOnlyToConfiguredMailboxes) {
  SmtpServer server;
  // Both slots empty, then each slot empty in turn. An empty slot has to be passed over and not
  // sent as a recipient without an address.
  const std::array<std::string, 2> configurations[] = {{"", ""}, {"", "copies@kel.test"}, {"archive@kel.test", ""}};
  for (const auto& bccs : configurations) {
    Mailer s = service(server.port());
    // The settings are replaced after construction, so this also relies on the mailer reading them
    // when it sends.
    s.settings.DefaultBccs = bccs;
    auto sent = s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
    ASSERT_TRUE(sent) << sent.error().text();
  }
  auto got = server.messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_THAT(got[0].recipients, ElementsAre("ann@customer.test"));
  EXPECT_THAT(got[1].recipients, ElementsAre("ann@customer.test", "copies@kel.test"));
  EXPECT_THAT(got[2].recipients, ElementsAre("ann@customer.test", "archive@kel.test"));
  // Searches the raw message with its headers, so an internal address may appear neither in a
  // header nor in the body.
  for (const auto& m : got) {
    EXPECT_THAT(m.data, Not(HasSubstr("archive@kel.test")));
    EXPECT_THAT(m.data, Not(HasSubstr("copies@kel.test")));
  }
}

// One const Mailer serves all the threads without a lock, so sending must not depend on unguarded
// shared state.
TEST(SendTemplateEmail, SendsFromSeveralThreadsAtOnce) {
  SmtpServer server;
  const Mailer s = service(server.port());
  constexpr int kThreads = 4, kEach = 3;
  // Sized before the threads start, and each thread writes to its own slot, so the strings need no
  // lock and the vector does not move. They are read after the joins.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The number is different for each mail: with 4 threads of 3 mails, t * 3 + i runs from 0
        // to 3 * 3 + 2 = 11.
        auto sent = s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "quote " + std::to_string(t * kEach + i),
                                        "quotes/first_reminder.html", reminderData(), {}, {});
        if (!sent) errors[t] += sent.error().text() + "\n";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  // Messages may arrive in any order, so the subjects go into a set. Twelve different ones mean
  // that no mail was lost and no subject was replaced by another thread's.
  std::set<std::string> subjects;
  for (const auto& m : server.messages()) subjects.insert(parse(m.data).headers["Subject"]);
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Renders the three reminders with the same data, then the first once more without a submission
// date, and reads all four bodies as they were received.
TEST(SendTemplateEmail, RendersEachReminderWithEscapedData) {
  SmtpServer server;
  Mailer s = service(server.port());
  const char* names[] = {"quotes/first_reminder.html", "quotes/second_reminder.html", "quotes/final_reminder.html"};
  for (const char* name : names) {
    auto sent = s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "subject", name, reminderData(), {}, {});
    ASSERT_TRUE(sent) << name << ": " << sent.error().text();
  }
  // The key is present but its value is empty, which is how a template meets a quote without a
  // submission date.
  Value noSubmission(Map{{"CustomerName", Value("Ann")},
                         {"SubmissionDate", Value("")},
                         {"ExpiryDate", Value("21/03/2026")},
                         {"QuoteRef", Value("EQ-1042")}});
  ASSERT_TRUE(s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "subject", names[0], noSubmission, {}, {}));

  auto got = server.messages();
  ASSERT_EQ(got.size(), 4u);
  // Covers the first three messages, whose order matches `names`. The fourth has other data and is
  // checked after the loop.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    std::string body = parse(got[i].data).body;
    EXPECT_THAT(body, StartsWith("<!DOCTYPE html>"));
    EXPECT_THAT(body, HasSubstr("Ann &lt;&amp;&gt; Co"));
    // Looks for the raw characters as well, because a body could hold the escaped name in one
    // place and the plain one in another.
    EXPECT_THAT(body, Not(HasSubstr("<&>")));
    EXPECT_THAT(body, HasSubstr("EQ-1042"));
    EXPECT_THAT(body, HasSubstr("14/03/2026"));
    EXPECT_THAT(body, HasSubstr("21/03/2026"));
    EXPECT_THAT(body, Not(HasSubstr("<img")));
    EXPECT_THAT(body, Not(HasSubstr("<link")));
  }
  // With an empty date the wording around it must go too, not just the date itself.
  EXPECT_THAT(parse(got[3].data).body, Not(HasSubstr("Submitted")));
}

// The port has no listener, so a mailer that connected first would report a failed dial. Getting
// the template's error instead shows that rendering comes before the connection.
TEST(SendTemplateEmail, TemplateFailuresComeBeforeAnyConnection) {
  Mailer s = service(deadPort());
  struct Case {
    std::string name;
    std::string prefix;
  };
  // The template path is joined, not cleaned, so a test template can sit
  // beside this test.
  const Case cases[] = {
      {"quotes/no_such_reminder.html", "failed to parse template: "},
      {"../../../../tests/kel/email/testdata/syntax_error.html", "failed to parse template: "},
      {"../../../../tests/kel/email/testdata/execution_error.html", "failed to execute template: "},
  };
  for (const auto& c : cases) {
    auto sent = s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "subject", c.name, reminderData(), {}, {});
    ASSERT_FALSE(sent) << c.name;
    EXPECT_THAT(sent.error().text(), StartsWith(c.prefix)) << c.name;
    // Asserted before the next line follows the pointer.
    ASSERT_NE(sent.error().cause(), nullptr);
    // The text is the prefix plus the text of the cause, with nothing in between, so the caller
    // sees the template's own message in full.
    EXPECT_EQ(sent.error().text(), c.prefix + sent.error().cause()->text());
  }
}

// The parse is kept between mails, but never past an edit: each render reads
// the file again, so a change (or a break, or a mend) counts at the next mail.
TEST(RenderTemplate, AnEditCountsAtTheNextRender) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char dir[] = "/tmp/kel-mail-templates.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // One object serves all the renders below. A new one each time would start without a kept parse
  // and prove nothing about edits.
  const MailTemplates templates{std::string(dir)};
  const std::string path = std::string(dir) + "/note.html";
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next render reads it.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  auto render = [&] { return templates.render("note.html", reminderData()); };

  write("<p>Dear {{.CustomerName}}</p>");
  ASSERT_TRUE(render());
  EXPECT_EQ(*render(), "<p>Dear Ann &lt;&amp;&gt; Co</p>");
  write("<p>Hello {{.QuoteRef}}</p>");
  EXPECT_EQ(*render(), "<p>Hello EQ-1042</p>");
  // The action is not closed, so the parse must fail. The earlier good parse may not be used in
  // its place.
  write("<p>{{.QuoteRef</p>");
  ASSERT_FALSE(render());
  EXPECT_THAT(render().error().text(), StartsWith("failed to parse template: "));
  // The same text as before the break: the failure in between must not stick either.
  write("<p>Hello {{.QuoteRef}}</p>");
  EXPECT_EQ(*render(), "<p>Hello EQ-1042</p>");
  // With the file gone the render fails at opening it, although its last content had been parsed
  // successfully.
  std::remove(path.c_str());
  ASSERT_FALSE(render());
  EXPECT_THAT(render().error().text(), StartsWith("failed to parse template: open "));
  // Removes a directory only when it is empty, so the template has to be deleted first.
  std::remove(dir);
}

// Covers the recipient, a Cc, the sender, a blind copy and the subject. Addresses with a line
// break are refused with the error of the SMTP step they belong to, while a subject is cleaned up
// and sent.
TEST(SendTemplateEmail, RefusesLineBreaksInAddressesBeforeConnecting) {
  struct Case {
    std::string to, subject, from;
    std::vector<std::string> ccs;
    std::string error;  // as the command with that address would fail
  };
  // One of the two characters is enough: the first case has a lone LF, the second a lone CR. In
  // the second the good copy `ok@x` comes first, and the error still names the bad one.
  const Case cases[] = {
      {"ann@customer.test\nevil@x", "s", "quotes@kel.test", {},
       "failed to add recipient ann@customer.test\nevil@x: smtp: A line must not contain CR or LF"},
      {"ann@customer.test", "s", "quotes@kel.test", {"ok@x", "b@x\r"},
       "failed to add recipient b@x\r: smtp: A line must not contain CR or LF"},
      {"ann@customer.test", "s", "quotes@kel.test\r\nX-Evil: 1", {},
       "failed to set from address: smtp: A line must not contain CR or LF"},
  };
  // There is no server at this port, so an error that is not about dialling shows that the
  // addresses were checked before any connection.
  Mailer s = service(deadPort());
  for (const auto& c : cases) {
    s.settings.FromAddress = c.from;
    auto sent = s.SendTemplateEmail(platform::core::Context::background(), c.to, c.subject, "quotes/first_reminder.html", reminderData(), c.ccs, {});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), c.error);
  }
  // A blind copy is in no header; the client refuses it before sending its line.
  SmtpServer server;
  // A blind copy is checked when its turn in the envelope comes, so this part needs a server that
  // answers up to there.
  Mailer live = service(server.port());
  auto sent = live.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {},
                                     {"evil@x\r\nDATA"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "failed to add recipient evil@x\r\nDATA: smtp: A line must not contain CR or LF");
  // An address from a customer row that would carry RCPT parameters.
  const std::string hostile = "x@y.test> NOTIFY=SUCCESS ORCPT=rfc822;a@evil.example";
  // The `>` inside the address would end it early on the RCPT line, and the words after it would
  // read as parameters. It is refused under a rule of its own, since it holds no line break.
  sent = live.SendTemplateEmail(platform::core::Context::background(), hostile, "s", "quotes/first_reminder.html",
                                reminderData(), {}, {});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "failed to add recipient " + hostile +
                                     ": smtp: an address must not contain angle brackets, blanks or control characters");
  // Neither of the two refused sends may leave a message, not even for the recipients that came
  // before the bad one.
  EXPECT_THAT(server.messages(), IsEmpty());
  // A line break in a subject (an enquiry title) stays on the subject's line.
  ASSERT_TRUE(live.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "Quote\r\nBcc: evil@x",
                                     "quotes/first_reminder.html", reminderData(), {}, {}));
  // So does any other control character but a tab.
  ASSERT_TRUE(live.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "Bell\a\tand\x7f",
                                     "quotes/first_reminder.html", reminderData(), {}, {}));
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 2u);
  // CR and LF each become one blank, hence the two blanks after `Quote`. The words that follow
  // stay part of the subject and do not start a header.
  EXPECT_THAT(msgs[0].data, HasSubstr("Subject: Quote  Bcc: evil@x\r\n"));
  // The bell and the DEL character each become a blank while the tab stays, so `Bell`, bell, tab,
  // `and`, DEL turns into `Bell`, blank, tab, `and`, blank.
  EXPECT_THAT(msgs[1].data, HasSubstr("Subject: Bell \tand \r\n"));
  // The address in the subject has not become a recipient.
  EXPECT_THAT(msgs[0].recipients, ElementsAre("ann@customer.test", kInternal[0], kInternal[1]));
}

// Gives the tests a certificate authority of their own and makes it trusted through SSL_CERT_FILE,
// which OpenSSL consults for its default certificates. The variable belongs to the process, so it
// is set before and restored after each test.
class Authenticated : public ::testing::Test {
 protected:
  // Made once before the first test of the suite and deleted after the last. The servers hold a
  // plain pointer to it, which is sound because they are local to the tests.
  static void SetUpTestSuite() { ca_ = new TestCA(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override {
    // The value is copied into a string because the pointer from getenv may not survive the setenv
    // that follows. An empty optional means the variable was not set.
    if (const char* old = ::getenv("SSL_CERT_FILE")) oldCertFile_ = old;
    ::setenv("SSL_CERT_FILE", ca_->caFile().c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed, not set to an empty value, which would be a
    // different state for later tests.
    if (oldCertFile_) ::setenv("SSL_CERT_FILE", oldCertFile_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
  }
  // A null certificate authority makes a server without TLS. The login is written as user and
  // password with a colon between them and matches the defaults of withCredentials().
  static SmtpServerOptions options(std::string host, bool tls) {
    SmtpServerOptions o;
    o.host = std::move(host);
    o.tls = tls ? ca_ : nullptr;
    o.auth = "robot:s3cret";
    return o;
  }
  // Starts from service(), so sender, templates and internal copies are the same as in the tests
  // without a login. A different password makes the server refuse.
  static Mailer withCredentials(int port, std::string host, std::string password = "s3cret") {
    Mailer s = service(port, std::move(host));
    s.settings.Username = "robot";
    s.settings.Password = std::move(password);
    return s;
  }
  static TestCA* ca_;
  std::optional<std::string> oldCertFile_;
};
TestCA* Authenticated::ca_ = nullptr;

// Makes one send with the right password and one with a wrong one against the same server, then
// reads the order of commands from its events.
TEST_F(Authenticated, StartsTlsThenAuthenticates) {
  SmtpServer server(options("127.0.0.1", true));
  auto sent = withCredentials(server.port(), "localhost")
                  .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
  ASSERT_TRUE(sent) << sent.error().text();
  auto bad = withCredentials(server.port(), "localhost", "wrong")
                 .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), StartsWith("failed to authenticate: 535"));
  // The server's refusal is passed on, but the password that was tried must not appear in the
  // text.
  EXPECT_THAT(bad.error().text(), Not(HasSubstr("wrong")));

  auto got = server.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].tls);
  EXPECT_EQ(got[0].authUser, "robot");
  // The login comes before MAIL and after TLS has started, as `tls=yes` shows. The last entry is
  // the wrong password: no MAIL follows it.
  EXPECT_THAT(server.events(), ElementsAre("AUTH PLAIN tls=yes", "MAIL quotes@kel.test", "RCPT ann@customer.test",
                                           "RCPT archive@kel.test", "RCPT copies@kel.test", "AUTH PLAIN tls=yes"));
}

// A user without a password, or a password without a user, still leads to a login attempt and its
// refusal. The mail must not go out unauthenticated instead.
TEST_F(Authenticated, EitherCredentialAloneMeansAuthenticating) {
  SmtpServer server(options("127.0.0.1", true));
  for (bool userOnly : {true, false}) {
    Mailer s = service(server.port(), "localhost");
    (userOnly ? s.settings.Username : s.settings.Password) = "robot";
    auto sent = s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
    ASSERT_FALSE(sent);
    EXPECT_THAT(sent.error().text(), StartsWith("failed to authenticate: 535"));
  }
  // One attempt per round and no MAIL after either.
  EXPECT_THAT(server.events(), ElementsAre("AUTH PLAIN tls=yes", "AUTH PLAIN tls=yes"));
}

// Takes back what SetUp did, so the client does not know the authority that signed the server's
// certificate. TearDown still restores the value from before the test.
TEST_F(Authenticated, AnUntrustedCertificateStopsTheSend) {
  ::unsetenv("SSL_CERT_FILE");
  SmtpServer server(options("127.0.0.1", true));
  auto sent = withCredentials(server.port(), "localhost")
                  .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().text(), StartsWith("failed to start TLS: "));
  EXPECT_THAT(sent.error().text(), HasSubstr("certificate verify failed"));
  // The send ends during the TLS handshake, before a login or an envelope reaches the server.
  EXPECT_THAT(server.events(), IsEmpty());
}

// Neither server offers TLS and only the configured host differs. For `localhost` the credentials
// go out in the clear, for any other address tried here the login is refused by the client.
TEST_F(Authenticated, WithoutStartTlsOnlyLocalhostGetsTheCredentials) {
  SmtpServer local(options("127.0.0.1", false));
  auto sent = withCredentials(local.port(), "localhost")
                  .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
  ASSERT_TRUE(sent) << sent.error().text();
  auto got = local.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].tls);
  EXPECT_EQ(got[0].authUser, "robot");

  // An address of the same machine, but not written as `localhost`, so it takes the part of a
  // remote host.
  SmtpServer other(options("127.0.0.2", false));
  auto refused = withCredentials(other.port(), "127.0.0.2")
                     .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "failed to authenticate: unencrypted connection");
  // No AUTH event means the client gave up before the credentials left it.
  EXPECT_THAT(other.events(), IsEmpty());
  EXPECT_THAT(other.messages(), IsEmpty());
}

// The server offers TLS but the mailer has no credentials, and the mail then goes in plain text.
TEST_F(Authenticated, WithoutCredentialsStartTlsIsNeverUsed) {
  SmtpServerOptions o;
  o.tls = ca_;
  SmtpServer server(o);
  ASSERT_TRUE(service(server.port())
                  .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {}));
  auto got = server.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].tls);
}

// With a server that announces pipelining the envelope goes in fewer
// writes: the same refusals, the same errors, no recipient tried after a
// refused one, and a refused last recipient (after which DATA is already
// accepted) still leaves no message.
TEST(SendTemplateEmail, ServerRefusalsNameTheFailedStep) {
  // In the order of the envelope, which the expected events below depend on.
  const std::vector<std::string> recipients = {"ann@customer.test", "archive@kel.test", "copies@kel.test"};
  for (bool pipelining : {false, true}) {
    SCOPED_TRACE(pipelining ? "pipelining" : "one command at a time");
    // Refuses the first, the middle and the last recipient in turn, with a new server each time so
    // that the events start empty.
    for (std::size_t refused = 0; refused < recipients.size(); ++refused) {
      SmtpServerOptions o;
      o.pipelining = pipelining;
      o.rejectRecipients = {recipients[refused]};
      SmtpServer server(o);
      auto sent = service(server.port())
                      .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().text(), "failed to add recipient " + recipients[refused] + ": 550 5.1.1 mailbox unavailable");
      EXPECT_THAT(server.messages(), IsEmpty());
      std::vector<std::string> tried = {"MAIL quotes@kel.test"};
      // The list ends with the refused address. With refused = 1 it holds MAIL, RCPT ann and RCPT
      // archive, and copies must not have been tried.
      for (std::size_t i = 0; i <= refused; ++i) tried.push_back("RCPT " + recipients[i]);
      EXPECT_EQ(server.events(), tried);
    }
    {
      SmtpServerOptions o;
      o.pipelining = pipelining;
      // This refusal comes after the content has been sent, so it appears under closing the writer
      // and not under a recipient.
      o.rejectData = true;
      SmtpServer server(o);
      auto sent = service(server.port())
                      .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().text(), "failed to close writer: 554 5.6.0 message refused");
    }
    SmtpServerOptions o;
    o.pipelining = pipelining;
    // Refuses nothing, to show that a mail with a copy arrives complete and in the same order in
    // both modes.
    SmtpServer server(o);
    auto sent = service(server.port())
                    .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {"bob@customer.test"}, {});
    ASSERT_TRUE(sent) << sent.error().text();
    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].options, "BODY=8BITMIME SMTPUTF8");
    EXPECT_THAT(got[0].recipients, ElementsAre("ann@customer.test", "bob@customer.test", "archive@kel.test", "copies@kel.test"));
    EXPECT_EQ(parse(got[0].data).headers["Cc"], "bob@customer.test");
  }
  // Stands outside the loop because no server takes part, so pipelining makes no difference.
  auto dial = service(deadPort())
                  .SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
  ASSERT_FALSE(dial);
  EXPECT_THAT(dial.error().text(), StartsWith("failed to dial SMTP server: "));
}

// Faults a real server will not produce on demand.
TEST(SendTemplateEmail, ScriptedFaults) {
  // A step pairs the start of what the client is to send with the reply. The first has nothing to
  // wait for, since an SMTP server speaks first, and an empty reply drops the connection.
  const std::vector<Step> greet = {{"", "220 scripted ESMTP"}, {"EHLO localhost", "250 scripted"}};
  auto upTo = [&](std::vector<Step> more) {
    std::vector<Step> s = greet;
    s.insert(s.end(), more.begin(), more.end());
    return s;
  };
  // A complete delivery up to the server's `250 queued`, with one RCPT for the recipient and one
  // for each internal copy.
  const std::vector<Step> accepted = {{"MAIL FROM:<quotes@kel.test>", "250 ok"},
                                      {"RCPT TO:<ann@customer.test>", "250 ok"},
                                      {"RCPT TO:<archive@kel.test>", "250 ok"},
                                      {"RCPT TO:<copies@kel.test>", "250 ok"},
                                      {"DATA", "354 go ahead"},
                                      {"<data>", "250 queued"}};
  // Adds a single step after the message has been accepted. From then on the mail is the server's,
  // so trouble at QUIT must not turn the send into a failure that a caller might answer by sending
  // again.
  auto afterAccepted = [&](Step last) {
    std::vector<Step> s = upTo(accepted);
    s.push_back(std::move(last));
    return s;
  };
  struct Case {
    std::string what;
    std::vector<Step> script;
    bool authenticate;
    std::string error;  // empty: the send succeeds
  };
  // A reply of 251 to RCPT counts as accepted, just like 250. A refused greeting has no error of
  // its own and appears under the step that follows it, the sender or the login. A refused EHLO
  // alone is no failure, since HELO is tried next.
  const Case cases[] = {
      {"second recipient refused",
       upTo({{"MAIL FROM:", "250 ok"}, {"RCPT TO:<ann@customer.test>", "250 ok"}, {"RCPT TO:", "550 no such user"}}),
       false, "failed to add recipient archive@kel.test: 550 no such user"},
      {"DATA refused",
       upTo({{"MAIL FROM:", "250 ok"}, {"RCPT TO:", "250 ok"}, {"RCPT TO:", "251 forwarded"}, {"RCPT TO:", "250 ok"},
             {"DATA", "554 no valid recipients"}}),
       false, "failed to get data writer: 554 no valid recipients"},
      {"EHLO and HELO refused, plain",
       {{"", "220 scripted"}, {"EHLO localhost", "502 no"}, {"HELO localhost", "502 not either"}}, false,
       "failed to set from address: 502 not either"},
      {"EHLO and HELO refused, authenticated",
       {{"", "220 scripted"}, {"EHLO localhost", "502 no"}, {"HELO localhost", "502 not either"}}, true,
       "failed to authenticate: 502 not either"},
      {"HELO fallback",
       {{"", "220 scripted"}, {"EHLO localhost", "502 no"}, {"HELO localhost", "250 hi"},
        {"MAIL FROM:<quotes@kel.test>", "451 try later"}},
       false, "failed to set from address: 451 try later"},
      {"dropped after MAIL FROM", upTo({{"MAIL FROM:", ""}}), false,
       "failed to set from address: smtp: connection closed by server"},
      {"dropped during the data", upTo({{"MAIL FROM:", "250 ok"}, {"RCPT TO:", "250 ok"}, {"RCPT TO:", "250 ok"},
                                        {"RCPT TO:", "250 ok"}, {"DATA", "354 go ahead"}, {"<data>", ""}}),
       false, "failed to close writer: smtp: connection closed by server"},
      {"QUIT refused after acceptance", afterAccepted({"QUIT", "500 what"}), false, ""},
      {"dropped at QUIT after acceptance", afterAccepted({"QUIT", ""}), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    Mailer s = service(server.port());
    if (c.authenticate) {
      // The script offers no TLS, and `localhost` is the host that gets credentials without it.
      // The error is then the refused greeting and not the unencrypted connection.
      s.settings.SMTPHost = "localhost";
      s.settings.Username = "robot";
      s.settings.Password = "s3cret";
    }
    auto sent = s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
    if (c.error.empty()) {
      EXPECT_TRUE(sent) << sent.error().text();
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().text(), c.error);
    }
    // Empty when the client kept to the script, so a right error reached by a wrong conversation
    // still fails.
    EXPECT_EQ(server.mismatch(), "");
    for (const auto& line : server.received()) {
      EXPECT_THAT(line, Not(HasSubstr("AUTH"))) << "credentials sent after a failed greeting";
    }
  }
}

// A server that accepts the connection and then stops answering fails the
// send once the injected limit passes, and is hung up on.
TEST(SendTemplateEmail, StalledServerFailsTheSendOnceItsLimitPasses) {
  // Has a single RCPT, which fits because the loop below clears the internal copies. The stall
  // comes after the whole message has been sent.
  const std::vector<Step> untilTheEnd = {{"", "220 scripted"},
                                         {"EHLO localhost", "250 scripted"},
                                         {"MAIL FROM:", "250 ok"},
                                         {"RCPT TO:", "250 ok"},
                                         {"DATA", "354 go ahead"},
                                         {"<data>", "<stall>"}};
  struct Case {
    std::string what;
    std::vector<Step> script;
    std::string error;
  };
  // The two cases stall at the ends of the conversation: before the first word from the server,
  // and before its last reply about the mail.
  const Case cases[] = {
      {"no greeting", {{"", "<stall>"}}, "failed to dial SMTP server: smtp: timed out waiting for the server's reply"},
      {"no reply to the end of data", untilTheEnd,
       "failed to close writer: smtp: timed out waiting for the server's reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    Mailer s = service(server.port());
    s.settings.DefaultBccs = {};
    // Two separate limits are shortened together, because the wait for the reply to the data has
    // its own. Half a second keeps the test short.
    s.settings.SMTPTimeouts.command = s.settings.SMTPTimeouts.dataEnd = std::chrono::milliseconds(500);
    auto sent = s.SendTemplateEmail(platform::core::Context::background(), "ann@customer.test", "s", "quotes/first_reminder.html", reminderData(), {}, {});
    ASSERT_FALSE(sent);
    // The prefix tells at which step the server went silent; the rest is the same for both.
    EXPECT_EQ(sent.error().text(), c.error);
    EXPECT_EQ(server.mismatch(), "");
  }
}

}  // namespace
}  // namespace kel::email

namespace kel::email {
namespace {

// The three reminder mails share one layout; each renders byte for byte what
// it rendered as a whole file of its own.
TEST(RenderTemplate, TheReminderMailsRenderAsBefore) {
  for (const char* name : {"first_reminder", "second_reminder", "final_reminder"}) {
    SCOPED_TRACE(name);
    // Renders directly, without a mailer or a server, so that the comparison covers the template's
    // output alone.
    auto got = kel::testing::mailTemplates().render(std::string("quotes/") + name + ".html", reminderData());
    ASSERT_TRUE(got) << got.error().text();
    // KEL_SOURCE_DIR is defined by the build, so the files are found whatever the working
    // directory. A file that cannot be opened leaves the expected text empty, and the comparison
    // fails.
    std::ifstream in(std::string(KEL_SOURCE_DIR) + "/tests/kel/email/testdata/" + name + ".golden.html");
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(*got, golden.str());
  }
  EXPECT_TRUE(kel::testing::mailTemplates().checkAll());
}

}  // namespace
}  // namespace kel::email
