#include "internal/kel/email/mailer.hpp"

#include <utility>

#include <fmt/format.h>

namespace kel::email {

using platform::core::Error;
using platform::core::fail;
using platform::core::Status;
using platform::core::wrap;

namespace {

// The texts the SMTP client gives an address it refuses to put on a line.
constexpr const char* kLineError = "smtp: A line must not contain CR or LF";

bool breaksLine(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A subject comes from database text (an enquiry title); a line break or
// another control character in it is no reason to refuse the mail, only to
// keep the header on its one line.
std::string headerText(std::string_view subject) {
  std::string out(subject);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) c = ' ';
  }
  return out;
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

std::string joinAddresses(const std::vector<std::string>& addrs) {
  std::string out;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (i > 0) out += ", ";
    out += addrs[i];
  }
  return out;
}

std::optional<std::string> blindCopyNotice(const MailSettings& settings) {
  std::vector<const char*> unset;
  for (std::size_t i = 0; i < settings.DefaultBccs.size(); ++i) {
    if (settings.DefaultBccs[i].empty()) unset.push_back(kBccVariables[i]);
  }
  if (unset.empty()) return std::nullopt;
  if (unset.size() == 1) return fmt::format("One internal blind copy is not sent: {} is unset", unset[0]);
  return fmt::format("No internal blind copy configured: {} and {} are unset", unset[0], unset[1]);
}

const Error& errOutcomeUnknown() { return platform::smtp::errUnconfirmed(); }

Status Mailer::SendTemplateEmail(const platform::core::Context& ctx, const std::string& to, const std::string& subject,
                                 const std::string& templateName, const platform::core::Value& data,
                                 const std::vector<std::string>& ccs, const std::vector<std::string>& bccs) const {
  // The template is read and rendered before any connection, so a template
  // fault never reaches the network.
  auto body = RenderTemplate(templateName, data);
  if (!body) return fail(body.error());

  // A line break in an address would start headers or commands of its own:
  // refused before anything is sent, with the words its command would fail
  // with.
  if (breaksLine(settings.FromAddress)) return fail(wrap("failed to set from address", Error(kLineError)));
  std::vector<std::string> recipients;
  recipients.reserve(1 + ccs.size() + settings.DefaultBccs.size() + bccs.size());
  recipients.push_back(to);
  recipients.insert(recipients.end(), ccs.begin(), ccs.end());
  for (const auto& internal : settings.DefaultBccs) {
    if (!internal.empty()) recipients.push_back(internal);
  }
  recipients.insert(recipients.end(), bccs.begin(), bccs.end());
  for (const auto& r : recipients) {
    if (breaksLine(r)) return fail(wrap(fmt::format("failed to add recipient {}", r), Error(kLineError)));
  }

  std::vector<std::pair<std::string_view, std::string>> headers = {{"From", settings.FromAddress}, {"To", to}};
  if (!ccs.empty()) headers.emplace_back("Cc", joinAddresses(ccs));
  headers.emplace_back("Subject", headerText(subject));
  headers.emplace_back("MIME-Version", "1.0");
  headers.emplace_back("Content-Type", "text/html; charset=\"UTF-8\"");

  std::string message;
  message.reserve(body->size() + 512);
  for (const auto& [name, value] : headers) message.append(name).append(": ").append(value).append("\r\n");
  message.append("\r\n").append(*body);

  if (auto e = ctx.err()) return fail(*e);
  auto client = platform::smtp::Client::dial(ctx, fmt::format("{}:{}", settings.SMTPHost, settings.SMTPPort),
                                             settings.SMTPTimeouts);
  if (!client) return fail(wrap("failed to dial SMTP server", client.error()));
  if (auto st = authenticate(*client); !st) return st;
  return deliver(*client, settings.FromAddress, recipients, message);
}

Status Mailer::authenticate(platform::smtp::Client& client) const {
  // From here on the client's destructor closes the connection on every way out.
  if (settings.Username.empty() && settings.Password.empty()) return {};
  if (client.extension("STARTTLS")) {
    if (auto s = client.startTLS(settings.SMTPHost); !s) return fail(wrap("failed to start TLS", s.error()));
  }
  platform::smtp::PlainAuth credentials{"", settings.Username, settings.Password, settings.SMTPHost};
  if (auto s = client.auth(credentials); !s) return fail(wrap("failed to authenticate", s.error()));
  return {};
}

Status Mailer::CheckRelay() const {
  auto client = platform::smtp::Client::dial(fmt::format("{}:{}", settings.SMTPHost, settings.SMTPPort),
                                             settings.SMTPTimeouts);
  if (!client) return fail(wrap("failed to dial SMTP server", client.error()));
  if (auto st = authenticate(*client); !st) return st;
  if (auto s = client->quit(); !s) return fail(wrap("failed to quit", s.error()));
  return {};
}

}  // namespace kel::email
