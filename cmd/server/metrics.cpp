/*
 * Counts what the process does in a Prometheus registry and renders it as text on request. The
 * constructor registers the metric families once and keeps raw pointers into the registry; later
 * calls update figures through them. A counted route's handler runs behind a status-recording
 * writer, and its answer is booked once the handler returns. The endpoint at the end serializes
 * the registry afresh for each request.
 */
#include "cmd/server/metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <string>

using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;

namespace {

// Passes everything to the real writer and notes the status that goes out.
class StatusWriter : public ResponseWriter {
 public:
  explicit StatusWriter(ResponseWriter& inner) : inner_(inner) {}
  platform::http::Header& header() override { return inner_.header(); }
  void writeHeader(int status) override {
    // The first status wins. After a write has settled on 200, a later writeHeader(500) is still
    // passed on, but 200 is what gets counted.
    if (status_ == 0) status_ = status;
    inner_.writeHeader(status);
  }
  platform::core::Status write(std::string_view bytes) override {
    if (status_ == 0) status_ = 200;
    return inner_.write(bytes);
  }
  // A handler that wrote nothing answers 200 with an empty body.
  int status() const { return status_ == 0 ? 200 : status_; }

 protected:
  ResponseWriter& inner_;
  int status_ = 0;
};

// The same, for a real writer that can send files from the kernel: the file
// server asks for that by type, so the wrapper must offer it exactly when the
// real writer does.
class FileStatusWriter final : public StatusWriter, public platform::http::FileWriter {
 public:
  FileStatusWriter(ResponseWriter& inner, FileWriter& files) : StatusWriter(inner), files_(files) {}
  platform::core::Status writeFile(int fd, int64_t offset, int64_t length) override {
    // Sending a file without a writeHeader before it counts as 200, as write does.
    if (status_ == 0) status_ = 200;
    return files_.writeFile(fd, offset, length);
  }

 private:
  FileWriter& files_;
};

}  // namespace

// The registry owns the families and their series, so the pointers stored here are good for as
// long as registry_ lives.
Metrics::Metrics(std::size_t maxWorkers) : registry_(std::make_shared<prometheus::Registry>()) {
  requests_ = &prometheus::BuildCounter()
                   .Name("kel_http_requests_total")
                   .Help("HTTP requests answered by a route, by route and status.")
                   .Register(*registry_);
  // Bounds are in seconds and cumulative in the output: an answer in 0.03 s counts under 0.05 and
  // each larger bound. Add({}) creates the single unlabelled series now, so it shows zeros before
  // the first request.
  pageSeconds_ = &prometheus::BuildHistogram()
                      .Name("kel_quotes_page_duration_seconds")
                      .Help("Time to answer GET /go/quotes, queries and rendering included.")
                      .Register(*registry_)
                      .Add({}, prometheus::Histogram::BucketBoundaries{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                                                         2.5, 5, 10});
  reminders_ = &prometheus::BuildCounter()
                    .Name("kel_reminders_total")
                    .Help("Reminders handled by this process's runs, by kind and outcome.")
                    .Register(*registry_);
  lastRun_ = &prometheus::BuildGauge()
                  .Name("kel_reminder_last_run_timestamp_seconds")
                  .Help("When this process's last reminder run finished (Unix time); 0 before the first.")
                  .Register(*registry_)
                  .Add({});
  databaseErrors_ = &prometheus::BuildCounter()
                         .Name("kel_database_errors_total")
                         .Help("Database calls of the page, the health check and the reminder runs that failed.")
                         .Register(*registry_)
                         .Add({});
  auto& workers = prometheus::BuildGauge()
                      .Name("kel_http_workers")
                      .Help("Worker threads for requests that may block: busy now, and the most allowed.")
                      .Register(*registry_);
  // Two series of one family. The busy one changes with each blocking request, so its pointer is
  // kept; max is set once here.
  workersBusy_ = &workers.Add({{"state", "busy"}});
  workers.Add({{"state", "max"}}).Set(static_cast<double>(maxWorkers));
}

Metrics::~Metrics() = default;

// The returned handler captures this, so the Metrics must outlive whatever router holds it.
Handler Metrics::counted(std::string_view route, Handler h) {
  // Asked before h is moved into the lambda below, which leaves h without its handler.
  const bool blocks = !platform::http::isNonBlocking(h);
  const bool timed = route == "quotes";
  Handler wrapped = [this, route = std::string(route), h = std::move(h), blocks, timed](ResponseWriter& w,
                                                                                          const Request& r) {
    // A handler that may block runs on a worker for as long as it runs.
    if (blocks) workersBusy_->Set(static_cast<double>(++busy_));
    auto start = std::chrono::steady_clock::now();
    int status;
    // The wrapper is chosen per request, because only the writer at hand tells whether it can send
    // files.
    if (auto* files = dynamic_cast<platform::http::FileWriter*>(&w)) {
      FileStatusWriter out(w, *files);
      h(out, r);
      status = out.status();
    } else {
      StatusWriter out(w);
      h(out, r);
      status = out.status();
    }
    if (timed) pageSeconds_->Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (blocks) workersBusy_->Set(static_cast<double>(--busy_));
    // Add returns the existing counter when the labels are already known, so a second 200 on a
    // route raises the same series. It runs after the handler, so a scrape's own text does not yet
    // include that scrape.
    requests_->Add({{"route", route}, {"status", std::to_string(status)}}).Increment();
  };
  // The lambda is a new handler without h's non-blocking mark, so the mark is put back here.
  return blocks ? wrapped : platform::http::nonBlocking(std::move(wrapped));
}

void Metrics::reminder(std::string_view kind, std::string_view outcome) {
  reminders_->Add({{"kind", std::string(kind)}, {"outcome", std::string(outcome)}}).Increment();
}

void Metrics::runFinished(std::chrono::system_clock::time_point at) {
  // A double keeps fractions of a second: 1500 ms after the epoch is stored as 1.5.
  lastRun_->Set(std::chrono::duration<double>(at.time_since_epoch()).count());
}

void Metrics::databaseError() { databaseErrors_->Increment(); }

std::string Metrics::text() const { return prometheus::TextSerializer().Serialize(registry_->Collect()); }

// Holds metrics by reference, so it must outlive the handler.
platform::http::Handler metricsEndpoint(const Metrics& metrics) {
  return platform::http::nonBlocking([&metrics](ResponseWriter& w, const Request&) {
    w.header().set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    w.header().set("Cache-Control", "no-store");
    w.writeHeader(200);
    (void)w.write(metrics.text());
  });
}
