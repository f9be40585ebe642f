#include "internal/kel/email/email_service.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "platform/core/path.hpp"
#include "platform/core/writer.hpp"
#include "platform/htmltemplate/template_set.hpp"
#include "platform/smtp/client.hpp"

namespace kel::email {

using platform::core::Error;
using platform::core::fail;
using platform::core::Status;
using platform::core::wrap;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Where each of EmailService::DefaultBccs comes from, in the same order.
constexpr std::array<const char*, 2> kBccVariables = {"SMTP_DEFAULT_BCC_1", "SMTP_DEFAULT_BCC_2"};

// A header value is written as given, so a line break in it (a subject or
// address from the database) would start headers or recipients of its own.
Status checkHeaderValue(std::string_view name, std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    return fail(fmt::format("header {} must not contain CR or LF", name));
  }
  return {};
}

// Everything after the greeting (and the authentication, if any).
Status deliver(platform::smtp::Client& client, const std::string& from, const std::vector<std::string>& recipients,
               const std::string& message) {
  std::size_t failedAt = 0;
  auto writer = client.envelope(from, recipients, failedAt);
  if (!writer) {
    if (failedAt == 0) return fail(wrap("failed to set from address", writer.error()));
    if (failedAt <= recipients.size()) {
      return fail(wrap(fmt::format("failed to add recipient {}", recipients[failedAt - 1]), writer.error()));
    }
    return fail(wrap("failed to get data writer", writer.error()));
  }
  if (auto s = writer->write(message); !s) return fail(wrap("failed to write message", s.error()));
  if (auto s = writer->close(); !s) return fail(wrap("failed to close writer", s.error()));
  // The server has taken the message. A QUIT that goes wrong now must not
  // report a failure: the reminder would go out again on the next run.
  (void)client.quit();
  return {};
}

}  // namespace

std::int64_t parsePort(std::string_view text) {
  constexpr std::int64_t kDefault = 25;
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // from_chars takes a leading "-" itself; after a "+" nothing but digits may come.
  if (digits.empty() || (digits.front() == '-' && digits.data() != text.data())) return kDefault;
  std::int64_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return kDefault;
  return port;
}

std::string joinAddresses(const std::vector<std::string>& addrs) {
  std::string out;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (i > 0) out += ", ";
    out += addrs[i];
  }
  return out;
}

EmailService loadEmailService() {
  EmailService s;
  s.SMTPHost = env("SMTP_HOST");
  s.SMTPPort = parsePort(env("SMTP_PORT"));
  s.Username = env("SMTP_USER");
  s.Password = env("SMTP_PASS");
  s.FromAddress = env("SMTP_FROM");
  s.DefaultBccs = {env(kBccVariables[0]), env(kBccVariables[1])};
  if (std::string home = env("KEL_HOME"); !home.empty()) {
    s.TemplateDir = platform::core::joinPath(home, kTemplateDir);
  }
  return s;
}

std::optional<std::string> blindCopyNotice(const EmailService& service) {
  std::vector<const char*> unset;
  for (std::size_t i = 0; i < service.DefaultBccs.size(); ++i) {
    if (service.DefaultBccs[i].empty()) unset.push_back(kBccVariables[i]);
  }
  if (unset.empty()) return std::nullopt;
  if (unset.size() == 1) return fmt::format("One internal blind copy is not sent: {} is unset", unset[0]);
  return fmt::format("No internal blind copy configured: {} and {} are unset", unset[0], unset[1]);
}

namespace {
std::once_flag once;
std::optional<EmailService> emailServiceInstance;
}  // namespace

const EmailService& GetEmailService() {
  std::call_once(once, [] { emailServiceInstance.emplace(loadEmailService()); });
  return *emailServiceInstance;
}

platform::core::Result<std::string> EmailService::RenderTemplate(const std::string& templateName,
                                                  const platform::core::Value& data) const {
  using platform::htmltemplate::TemplateSet;
  std::string tmplPath = fmt::format("{}/{}", TemplateDir, templateName);
  // Read on every mail, so that an edit counts at once; only the parse is
  // saved, and only for the very same text.
  auto text = platform::htmltemplate::readTemplateFile(tmplPath);
  if (!text) return fail(wrap("failed to parse template", text.error()));
  std::shared_ptr<const TemplateSet> set;
  {
    std::lock_guard lock(parsed_->mu);
    if (auto it = parsed_->byPath.find(tmplPath); it != parsed_->byPath.end() && it->second.first == *text) {
      set = it->second.second;
    }
  }
  if (!set) {
    std::string name = platform::core::baseName(tmplPath);
    auto fresh = std::make_shared<TemplateSet>(name);
    if (auto s = fresh->parse(name, *text); !s) return fail(wrap("failed to parse template", s.error()));
    set = fresh;
    std::lock_guard lock(parsed_->mu);
    parsed_->byPath.insert_or_assign(tmplPath, std::pair{std::move(*text), set});
  }
  platform::core::StringWriter body;
  if (auto s = set->execute(body, data); !s) return fail(wrap("failed to execute template", s.error()));
  return body.str();
}

const Error& errOutcomeUnknown() { return platform::smtp::errUnconfirmed(); }

namespace {

// Each step's own limit, cut to what is left of the caller's deadline.
platform::smtp::Timeouts within(platform::smtp::Timeouts limits, const platform::core::Context& ctx) {
  auto deadline = ctx.deadline();
  if (!deadline) return limits;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - platform::core::Context::Clock::now());
  left = std::max(left, std::chrono::milliseconds(1));
  for (auto* limit : {&limits.connect, &limits.command, &limits.dataWrite, &limits.dataEnd}) {
    *limit = std::min(*limit, left);
  }
  return limits;
}

}  // namespace

Status EmailService::SendTemplateEmail(const platform::core::Context& ctx, const std::string& to, const std::string& subject,
                                       const std::string& templateName, const platform::core::Value& data,
                                       const std::vector<std::string>& ccs,
                                       const std::vector<std::string>& bccs) const {
  // The template is read and rendered before any connection, so a template
  // fault never reaches the network.
  auto body = RenderTemplate(templateName, data);
  if (!body) return fail(body.error());

  std::vector<std::pair<std::string_view, std::string>> headers = {{"From", FromAddress}, {"To", to}};
  if (!ccs.empty()) headers.emplace_back("Cc", joinAddresses(ccs));
  // A subject comes from database text (an enquiry title); a line break in it
  // is no reason to refuse the mail, only to keep it on its one line.
  std::string oneLine = subject;
  std::replace_if(oneLine.begin(), oneLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  headers.emplace_back("Subject", std::move(oneLine));
  headers.emplace_back("MIME-Version", "1.0");
  headers.emplace_back("Content-Type", "text/html; charset=\"UTF-8\"");

  std::string message;
  message.reserve(body->size() + 512);
  for (const auto& [name, value] : headers) {
    if (auto s = checkHeaderValue(name, value); !s) return s;
    message.append(name).append(": ").append(value).append("\r\n");
  }
  message.append("\r\n").append(*body);

  std::vector<std::string> recipients;
  recipients.reserve(1 + ccs.size() + DefaultBccs.size() + bccs.size());
  recipients.push_back(to);
  recipients.insert(recipients.end(), ccs.begin(), ccs.end());
  for (const auto& internal : DefaultBccs) {
    if (!internal.empty()) recipients.push_back(internal);
  }
  recipients.insert(recipients.end(), bccs.begin(), bccs.end());

  if (auto e = ctx.err()) return fail(*e);
  auto client = openSession(within(SMTPTimeouts, ctx));
  if (!client) return fail(client.error());
  return deliver(*client, FromAddress, recipients, message);
}

platform::core::Result<platform::smtp::Client> EmailService::openSession(const platform::smtp::Timeouts& limits) const {
  auto client = platform::smtp::Client::dial(fmt::format("{}:{}", SMTPHost, SMTPPort), limits);
  if (!client) return fail(wrap("failed to dial SMTP server", client.error()));
  // From here on the client's destructor closes the connection on every way out.

  if (!Username.empty() || !Password.empty()) {
    if (client->extension("STARTTLS")) {
      if (auto s = client->startTLS(SMTPHost); !s) return fail(wrap("failed to start TLS", s.error()));
    }
    platform::smtp::PlainAuth credentials{"", Username, Password, SMTPHost};
    if (auto s = client->auth(credentials); !s) return fail(wrap("failed to authenticate", s.error()));
  }
  return client;
}

Status EmailService::CheckRelay() const {
  auto client = openSession(SMTPTimeouts);
  if (!client) return fail(client.error());
  if (auto s = client->quit(); !s) return fail(wrap("failed to quit", s.error()));
  return {};
}

}  // namespace kel::email
