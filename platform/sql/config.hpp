#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace platform::sql {

// Where the pool connects. Each setting travels on its own, never pasted into
// one connection string, so no value can change what another means.
struct Config {
  std::string host;
  std::string port;  // decimal, as the settings give it
  std::string user;
  std::string password;
  std::string schema;
  // Idle connections kept for reuse; more are closed as they come back.
  // Every other one is open only while a call uses it, so the connections
  // open never outnumber the calls under way (plus these).
  std::size_t maxIdle = 2;
  // Bound on opening one connection (TCP connect and log-in), also when the
  // caller's context has no deadline of its own.
  std::chrono::milliseconds connectLimit = std::chrono::seconds(10);
  // Called after each call through the pool (its transactions and held
  // connections included) that fails: one place to count database errors.
  std::function<void()> onFailure{};
};

}  // namespace platform::sql
