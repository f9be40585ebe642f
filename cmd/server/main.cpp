// Start-up: settings, database, the shared objects, routes, the scheduled
// jobs, then HTTP until the server fails or a stop signal comes. Every step
// that cannot be done ends the process with one log line and exit status 1;
// nothing is retried.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <systemd/sd-daemon.h>

#include "cmd/server/check.hpp"
#include "cmd/server/database_setup.hpp"
#include "cmd/server/health.hpp"
#include "cmd/server/jobs.hpp"
#include "cmd/server/metrics.hpp"
#include "cmd/server/preview.hpp"
#include "cmd/server/routes.hpp"
#include "cmd/server/settings.hpp"
#include "internal/kel/db/db.hpp"
#include "internal/kel/email/mailer.hpp"
#include "internal/kel/handlers/quotes/database_clock.hpp"
#include "internal/kel/handlers/quotes/quotes_handler.hpp"
#include "internal/kel/reminders/reminders.hpp"
#include "internal/kel/reminders/sql_reminder_database.hpp"
#include "internal/kel/templates/template_manager.hpp"
#include "platform/core/context.hpp"
#include "platform/dotenv/dotenv.hpp"
#include "platform/http/server/server.hpp"
#include "platform/log/log.hpp"
#include "platform/sql/pool.hpp"

namespace {

// SIGTERM, SIGINT and SIGHUP (a closed terminal) ask for a stop, in every
// phase. They are blocked in every thread and taken by one watcher thread, so
// that what a stop does can follow the phase the process is in.
class StopSignals {
 public:
  // `sigs` is how many stop signals have come, this one included.
  using Action = std::function<void(int sigs)>;

  StopSignals() {
    sigemptyset(&set_);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set_, sig);
    // Blocked before any other thread exists, so every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    // Nothing here uses them; an outside one must neither end the process
    // nor change what a later stop does.
    std::signal(SIGUSR1, SIG_IGN);
    std::signal(SIGUSR2, SIG_IGN);
    try {
      watcher_ = std::jthread([this](std::stop_token done) { watch(done); });
    } catch (const std::system_error& e) {
      // Without a watcher the signals' own default (ending the process) is
      // the stop left.
      platform::log::print(std::string("stop signals not watched: ") + e.what());
      pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
    }
  }

  // What the next stop signals do, from now on.
  void onStop(Action action) {
    std::lock_guard lock(mu_);
    action_ = std::move(action);
  }

  // No action from here on, and none still under way when this returns.
  void quiesce() {
    std::unique_lock lock(mu_);
    action_ = nullptr;
    onDeadline_ = nullptr;
    idle_.wait(lock, [&] { return !running_; });
  }

  // A limit after which the given action runs as if a signal had come.
  void deadline(std::chrono::steady_clock::time_point at, std::function<void()> action) {
    std::lock_guard lock(mu_);
    deadline_ = at;
    onDeadline_ = std::move(action);
  }

 private:
  void watch(const std::stop_token& done) {
    int count = 0;
    while (!done.stop_requested()) {
      timespec tick{0, 100 * 1000 * 1000};
      int sig = sigtimedwait(&set_, nullptr, &tick);
      Action action;
      std::function<void()> late;
      {
        std::lock_guard lock(mu_);
        if (sig > 0) action = action_;
        if (onDeadline_ && std::chrono::steady_clock::now() >= deadline_) late = std::exchange(onDeadline_, nullptr);
        running_ = action || late;
      }
      if (sig > 0 && action) action(++count);
      if (late) late();
      std::lock_guard lock(mu_);
      running_ = false;
      idle_.notify_all();
    }
  }

  sigset_t set_;
  std::mutex mu_;
  Action action_;
  std::chrono::steady_clock::time_point deadline_;
  std::function<void()> onDeadline_;
  bool running_ = false;
  std::condition_variable idle_;
  std::jthread watcher_;
};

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
  StopSignals stops;
  // Until there is something to finish, a stop ends the process at once: a
  // database that never answers the ping must not keep it.
  stops.onStop([](int) {
    platform::log::print("Stopped before start-up was complete");
    std::_Exit(0);
  });

  if (!platform::dotenv::load(".env")) platform::log::print("No .env file found");
  if (check) return checkSetup();

  // The one reading of the settings; each part gets its own from here.
  std::vector<platform::core::Error> refused;
  const Settings settings = readSettings(refused);
  if (!refused.empty()) platform::log::fatal("Invalid setting:" + refused.front().text());

  Metrics metrics(settings.httpWorkers);
  // The pool lives until main returns; the fatal path ends the process
  // without closing it. Every failed call through it, whoever makes it, is
  // one database error in the metrics.
  platform::sql::Config database = settings.database;
  database.onFailure = [&metrics] { metrics.databaseError(); };
  auto pool = platform::sql::Pool::open(std::move(database));
  if (!pool) platform::log::fatal("Failed to connect to database:" + pool.error().text());

  if (auto st = (*pool)->ping(platform::core::Context::background()); !st) {
    platform::log::fatal("Failed to ping database:" + st.error().text());
  }
  platform::log::print("Connected to database successfully");

  // What keeps each reminder at most once on this server; read once.
  auto guard = kel::reminders::readAtMostOnce(platform::core::Context::background().withTimeout(std::chrono::seconds(10)),
                                              **pool);
  if (!guard) platform::log::fatal("Failed to read the database's set-up:" + guard.error().text());
  platform::log::print(guard->describe());
  {
    // Said plainly at start, but no reason not to serve what still works.
    auto ctx = platform::core::Context::background().withTimeout(std::chrono::seconds(10));
    if (auto d = readServerDurability(ctx, **pool); d) {
      for (const auto& w : durabilityWarnings(*d)) platform::log::print("Warning: " + w);
    }
    if (auto missing = missingPrivileges(ctx, **pool); !missing) {
      platform::log::print("Could not check the database user's privileges: " + missing.error().text());
    } else {
      for (const auto& m : *missing) platform::log::print("Warning: " + m);
    }
  }
  const kel::reminders::SQLReminderDatabase reminderDatabase(**pool, *guard);

  auto tmpl = kel::templates::NewTemplateManager(settings.templatesDir);
  if (!tmpl) platform::log::fatal("Failed to initialize templates:" + tmpl.error().text());

  // A mail template that does not parse would fail every reminder: said at
  // start, though the page and files still serve.
  const kel::email::MailTemplates mailTemplates(settings.mailTemplateDir);
  if (auto st = mailTemplates.checkAll(); !st) {
    platform::log::print("Warning: mail templates (" + settings.mailTemplateDir + "): " + st.error().text());
  }
  const kel::email::Mailer mailer(settings.mail, mailTemplates);
  if (preview) {
    std::stop_source stopping;
    stops.onStop([&stopping](int sigs) {
      if (sigs == 1) return (void)stopping.request_stop();
      platform::log::print("Second stop signal; ending now");
      std::_Exit(1);
    });
    int status = previewReminders(reminderDatabase, mailer, settings.reminderCatchupDays, stopping.get_token());
    stops.quiesce();
    return status;
  }

  if (auto notice = kel::email::blindCopyNotice(settings.mail)) platform::log::print(*notice);

  platform::http::ServerLimits limits;
  limits.workers = settings.httpWorkers;
  limits.queued = limits.workers;
  limits.outputBudget = settings.httpOutputBudgetMiB << 20;
  handlers::DBQuoteQueries queries(kel::db::New(**pool));

  std::stop_source stopping;
  kel::reminders::ReminderOptions reminderOptions;
  reminderOptions.stop = stopping.get_token();
  reminderOptions.catchupDays = settings.reminderCatchupDays;
  reminderOptions.observe = [&metrics](const kel::reminders::ReminderOutcome& o) {
    const char* outcome = o.result                                                                ? "sent"
                          : platform::core::is(o.result.error(), kel::reminders::errAlreadySent()) ? "already_sent"
                                                                                                   : "failed";
    metrics.reminder(o.kind.String(), outcome);
  };
  // The one reminder run of the process: the scheduled jobs start it, the
  // page shows its last run, the stop waits for it.
  const kel::reminders::Reminders reminders(reminderDatabase, mailer, std::move(reminderOptions));
  // The page counts days from the database's date, the one that chose its lists.
  const handlers::SQLDatabaseClock databaseClock(**pool);
  const handlers::QuotesHandler quotes = handlers::NewQuotesHandler(queries, **tmpl, reminders, &databaseClock);
  platform::http::Router router = buildRouter(
      [&quotes](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        quotes.QuotesOutstandingView(w, r);
      },
      {.staticDir = settings.staticDir, .pdfDir = settings.pdfDir},
      healthCheck([&pool, &metrics](const platform::core::Context& ctx) {
        auto st = (*pool)->ping(ctx);
        if (!st) metrics.databaseError();
        return st;
      }),
      &metrics);

  ScheduledJobs jobs([&reminders, &metrics] {
    reminders.run();
    metrics.runFinished(std::chrono::system_clock::now());
  });

  const std::string& port = settings.port;
  platform::log::print("Starting server on port " + port);
  // main owns the server, so that a clean stop can call its shutdown().
  platform::http::Server server(std::move(router), limits);
  if (auto st = server.listen(platform::http::joinHostPort(settings.listenAddress, port)); !st) {
    platform::log::fatal("Failed to start server:" + st.error().text());
  }
  // Under systemd (Type=notify) the unit counts as started from here; with no
  // manager to tell, this does nothing.
  sd_notify(0, "READY=1");

  // The first signal starts a clean stop: no new connection or run, the ones
  // under way finish (a run never between a reservation and its outcome). A
  // second signal, or a stop that outlasts its grace, ends the process at
  // once; every reminder whose mail may be on its way is recorded already.
  const auto grace = settings.shutdownGrace;
  auto endNow = [&reminders](const char* why) {
    platform::log::print(why);
    // A refused mail gets a moment to withdraw its record, so a later run
    // can try it again.
    (void)reminders.awaitInFlight(std::chrono::seconds(5));
    reminders.retryWithdrawals(platform::core::Context::background().withTimeout(std::chrono::seconds(5)));
    std::_Exit(1);
  };
  std::jthread closer;
  stops.onStop([&](int sigs) {
    if (sigs > 1) endNow("Second stop signal; ending now");
    platform::log::print("Stopping: finishing the requests and reminder runs under way");
    sd_notify(0, "STOPPING=1");
    stopping.request_stop();
    const auto deadline = platform::http::Server::Clock::now() + grace;
    stops.deadline(std::chrono::steady_clock::now() + grace, [&] { endNow("Stop took too long; ending now"); });
    (void)jobs.stop(std::chrono::steady_clock::now());  // no new run from here on
    try {
      closer = std::jthread([&server, deadline] { server.shutdown(deadline); });
    } catch (const std::system_error&) {
      // No thread to be had: the watcher closes the server itself, and the
      // grace still ends the process if that takes too long.
      server.shutdown(deadline);
    }
  });

  auto served = server.serve();
  if (!served) platform::log::fatal("Failed to start server:" + served.error().text());
  // Runs under way finish; the stop thread ends the process if they take
  // longer than the grace.
  (void)jobs.stop(std::chrono::steady_clock::time_point::max());
  // Refused mails whose records could not be withdrawn get a last try.
  reminders.retryWithdrawals(platform::core::Context::background().withTimeout(std::chrono::seconds(10)));
  // What a stop does refers to the objects about to go.
  stops.quiesce();
  platform::log::print("Stopped");
  return 0;
}
