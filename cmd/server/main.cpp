// Start-up: settings, database, the shared objects, routes, the scheduled
// jobs, then HTTP until the server fails or a stop signal comes. Every step
// that cannot be done ends the process with one log line and exit status 1;
// nothing is retried.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <systemd/sd-daemon.h>

#include "cmd/server/check.hpp"
#include "cmd/server/health.hpp"
#include "cmd/server/jobs.hpp"
#include "cmd/server/metrics.hpp"
#include "cmd/server/preview.hpp"
#include "cmd/server/routes.hpp"
#include "cmd/server/settings.hpp"
#include "internal/kel/db/db.hpp"
#include "internal/kel/email/email_service.hpp"
#include "internal/kel/handlers/quotes/quotes_handler.hpp"
#include "internal/kel/templates/template_manager.hpp"
#include "platform/core/context.hpp"
#include "platform/dotenv/dotenv.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"
#include "platform/sql/pool.hpp"

namespace {

// How long a stop may take before the process ends at once.
std::chrono::seconds stopGrace() {
  std::string text = setting("SHUTDOWN_GRACE_SECONDS");
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return std::chrono::seconds(end != nullptr && *end == '\0' && v >= 0 ? v : 30);
}

// A count from the environment; the default when unset, empty or not a
// positive number.
size_t positiveSetting(const char* key, size_t fallback) {
  std::string text = setting(key);
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  bool number = !text.empty() && text.front() >= '0' && text.front() <= '9' && *end == '\0';
  return number && v > 0 && v < (1ULL << 40) ? static_cast<size_t>(v) : fallback;
}

platform::http::ServerLimits httpLimits() {
  platform::http::ServerLimits limits;
  limits.workers = positiveSetting("HTTP_WORKERS", limits.workers);
  limits.queued = limits.workers;
  limits.outputBudget = positiveSetting("HTTP_OUTPUT_BUDGET_MIB", limits.outputBudget >> 20) << 20;
  return limits;
}

// SIGTERM and SIGINT ask for a stop; SIGUSR1 is main telling the waiting
// thread that the stop is complete.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  bool preview = false;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--preview-reminders") {
      preview = true;
    } else if (std::string_view(argv[i]) == "--check") {
      check = true;
    } else {
      std::fprintf(stderr, "usage: %s [--preview-reminders | --check]\n", argv[0]);
      return 2;
    }
  }
  // Blocked here, before any thread exists, so that every thread inherits the
  // mask and only the stop thread ever takes these signals.
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  if (!platform::dotenv::load(".env")) platform::log::print("No .env file found");
  if (check) return checkSetup();

  platform::sql::Config db = databaseSettings();

  // The pool lives until main returns; the fatal path ends the process
  // without closing it.
  auto pool = platform::sql::Pool::open(std::move(db));
  if (!pool) platform::log::fatal("Failed to connect to database:" + pool.error().text());

  if (auto st = (*pool)->ping(platform::core::Context::background()); !st) {
    platform::log::fatal("Failed to ping database:" + st.error().text());
  }
  platform::log::print("Connected to database successfully");

  handlers::DBQuoteQueries queries(kel::db::New(**pool));

  auto tmpl = kel::templates::NewTemplateManager(templatesDir());
  if (!tmpl) platform::log::fatal("Failed to initialize templates:" + tmpl.error().text());

  if (preview) return previewReminders(queries, **tmpl);

  const kel::email::EmailService& emailService = kel::email::GetEmailService();
  if (auto notice = kel::email::blindCopyNotice(emailService)) platform::log::print(*notice);

  handlers::SQLReminderLocks locks(**pool);
  std::stop_source stopping;
  handlers::ReminderOptions reminderOptions;
  reminderOptions.locks = &locks;
  reminderOptions.stop = stopping.get_token();
  const handlers::QuotesHandler quotes = handlers::NewQuotesHandler(queries, **tmpl, emailService, reminderOptions);

  const platform::http::ServerLimits limits = httpLimits();
  Metrics metrics(limits.workers);
  platform::http::Router router = buildRouter(
      [&quotes](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        quotes.QuotesOutstandingView(w, r);
      },
      {.staticDir = staticDir(), .pdfDir = pdfDir()},
      healthCheck([&pool, &metrics](const platform::core::Context& ctx) {
        auto st = (*pool)->ping(ctx);
        if (!st) metrics.databaseError();
        return st;
      }),
      &metrics);

  ScheduledJobs jobs([&quotes] { quotes.DailyQuoteExpirationCheck(); });

  std::string port = setting("PORT");
  platform::log::print("Starting server on port " + port);
  // main owns the server, so that a clean stop can call its shutdown().
  platform::http::Server server(std::move(router), limits);
  if (auto st = server.listen(":" + port); !st) platform::log::fatal("Failed to start server:" + st.error().text());
  // Under systemd (Type=notify) the unit counts as started from here; with no
  // manager to tell, this does nothing.
  sd_notify(0, "READY=1");

  // The first signal starts a clean stop: no new connection or run, the ones
  // under way finish (a run never between a send and its record). A second
  // signal, or a stop that outlasts its grace, ends the process at once.
  const auto grace = stopGrace();
  std::thread closer;
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig == SIGUSR1) return;
    platform::log::print("Stopping: finishing the requests and reminder runs under way");
    sd_notify(0, "STOPPING=1");
    stopping.request_stop();
    const auto deadline = platform::http::Server::Clock::now() + grace;
    (void)jobs.stop(std::chrono::steady_clock::now());  // no new run from here on
    closer = std::thread([&server, deadline] { server.shutdown(deadline); });
    timespec wait{static_cast<time_t>(grace.count()), 0};
    sig = sigtimedwait(&signals, nullptr, &wait);
    if (sig == SIGUSR1) return;
    platform::log::print(sig < 0 ? "Stop took too long; ending now" : "Second stop signal; ending now");
    // A reminder whose mail is on its way gets a moment to be recorded:
    // unrecorded, the next run would send it again.
    (void)handlers::awaitRemindersInFlight(std::chrono::seconds(5));
    std::_Exit(1);
  });

  auto served = server.serve();
  if (!served) platform::log::fatal("Failed to start server:" + served.error().text());
  // Runs under way finish; the stop thread ends the process if they take
  // longer than the grace.
  (void)jobs.stop(std::chrono::steady_clock::time_point::max());
  pthread_kill(stopper.native_handle(), SIGUSR1);
  stopper.join();
  if (closer.joinable()) closer.join();
  platform::log::print("Stopped");
  return 0;
}
