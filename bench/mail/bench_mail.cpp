// Mail delivery throughput: N messages, one SMTP connection each, to
// Postfix's smtp-sink on loopback, sent through SendTemplateEmail (template
// parsed and rendered for every message, 3 envelope recipients) and by
// Postfix's own smtp-source (same count, same recipients, same size), in
// alternating rounds. Prints messages/s for both and the ratio ours/anchor.
//
// Usage: bench_mail --port P [--count N] [--rounds R]; run from the
// repository root (the mail templates are read relative to it).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "internal/kel/email/mailer.hpp"
#include "platform/core/value.hpp"
#include "platform/core/writer.hpp"
#include "platform/htmltemplate/template_set.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using platform::core::Map;
using platform::core::Value;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

Value reminderData(int i) {
  return Value(Map{{"CustomerName", Value(fmt::format("Customer {} Pty Ltd", i))},
                   {"SubmissionDate", Value("14/03/2026")},
                   {"ExpiryDate", Value("21/03/2026")},
                   {"QuoteRef", Value(fmt::format("EQ-{}", 10000 + i))}});
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int count = 500;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (flag == "--port") port = value;
    else if (flag == "--count") count = value;
    else if (flag == "--rounds") rounds = value;
  }
  if (port <= 0 || count <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_mail --port P [--count N] [--rounds R]\n");
    return 2;
  }

  kel::email::EmailService service;
  service.SMTPHost = "127.0.0.1";
  service.SMTPPort = port;
  service.FromAddress = "quotes@kel.test";
  service.DefaultBccs = {"archive@kel.test", "copies@kel.test"};

  // smtp-source sends a body of the given length; match the rendered mail.
  std::size_t size = 0;
  {
    const std::string path = std::string(kel::email::kTemplateDir) + "/quotes/first_reminder.html";
    platform::htmltemplate::TemplateSet set("first_reminder.html");
    platform::core::StringWriter body;
    auto parsed = set.parseFiles(std::span<const std::string>(&path, 1));
    auto done = parsed ? set.execute(body, reminderData(0)) : parsed;
    if (!done) {
      std::fprintf(stderr, "bench_mail: %s\n", done.error().text().c_str());
      return 1;
    }
    size = body.str().size();
  }
  std::string anchorCmd = fmt::format(
      "smtp-source -s 1 -m {} -r 3 -l {} -f quotes@kel.test -t customer@kel.test 127.0.0.1:{}", count, size, port);

  double oursBest = 0, anchorBest = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    if (std::system(anchorCmd.c_str()) != 0) {
      std::fprintf(stderr, "bench_mail: smtp-source failed: %s\n", anchorCmd.c_str());
      return 1;
    }
    double anchorRate = count / seconds(start);

    start = Clock::now();
    for (int i = 0; i < count; ++i) {
      auto sent = service.SendTemplateEmail(platform::core::Context::background(), fmt::format("customer{}@kel.test", i),
                                            fmt::format("Reminder: Quote EQ-{} Expires Soon", 10000 + i),
                                            "quotes/first_reminder.html", reminderData(i), {}, {});
      if (!sent) {
        std::fprintf(stderr, "bench_mail: message %d: %s\n", i, sent.error().text().c_str());
        return 1;
      }
    }
    double oursRate = count / seconds(start);
    std::printf("round %d: SendTemplateEmail %.0f msg/s, smtp-source %.0f msg/s, ratio %.2f\n", r + 1, oursRate,
                anchorRate, oursRate / anchorRate);
    oursBest = std::max(oursBest, oursRate);
    anchorBest = std::max(anchorBest, anchorRate);
  }
  std::printf("messages: %d per round, 3 recipients each, one connection each, best of %d rounds\n", count, rounds);
  std::printf("SendTemplateEmail: %.0f msg/s\nsmtp-source:       %.0f msg/s\nratio:             %.2f (goal >= 0.80)\n",
              oursBest, anchorBest, oursBest / anchorBest);
  return 0;
}
