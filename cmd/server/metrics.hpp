#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace prometheus {
class Registry;
template <typename T>
class Family;
class Counter;
class Gauge;
class Histogram;
}  // namespace prometheus

// This process's own figures, in the Prometheus text format at /go/metrics.
// Labels come from small fixed sets only (route, status, kind, outcome):
// never a quote, a customer or a path, so the series stay few. Safe to use
// from every thread.
class Metrics {
 public:
  // maxWorkers: the most requests that may block at once (HTTP_WORKERS).
  explicit Metrics(std::size_t maxWorkers);
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // h, counting each answer under `route` and its status; the quotes page
  // also by its time. Keeps h's promise not to block.
  platform::http::Handler counted(std::string_view route, platform::http::Handler h);

  // `kind` is the reminder kind's name; `outcome` one of "sent",
  // "already_sent", "failed".
  void reminder(std::string_view kind, std::string_view outcome);
  void runFinished(std::chrono::system_clock::time_point at);
  void databaseError();

  // The text format of everything counted so far.
  std::string text() const;

 private:
  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>* requests_;
  prometheus::Histogram* pageSeconds_;
  prometheus::Family<prometheus::Counter>* reminders_;
  prometheus::Gauge* lastRun_;
  prometheus::Counter* databaseErrors_;
  prometheus::Gauge* workersBusy_;
  std::atomic<std::size_t> busy_{0};
};

// GET /go/metrics.
platform::http::Handler metricsEndpoint(const Metrics& metrics);
