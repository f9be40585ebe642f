#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::testing {

// One turn of a scripted SMTP peer: wait for a line starting with `expect`
// (nothing for the greeting; "<data>" for message data up to the lone "."),
// then answer `reply` (lines joined by "\r\n"), or drop the connection when
// `reply` is empty. "<close>" drops the connection without waiting, and
// "<reset>" resets it (an RST), and "<reset on more>" does so once the client
// sends anything more, so that the rest of a long write fails. A reply
// of "<stall>" never answers: the server holds the connection, reading
// nothing into the script, until the client hangs up.
struct Step {
  std::string expect;
  std::string reply;
};

// A server that plays a fixed script to one client: for faults a real server
// cannot be made to produce on demand.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Step> script, const std::string& host = "127.0.0.1");
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // Waits for the script to end, then gives every line the client sent
  // ("<data>" stands for a whole message) and any departure from the script.
  std::vector<std::string> received();
  std::string mismatch();
  std::string data();

 private:
  void run(std::vector<Step> script);

  struct Net;
  std::unique_ptr<Net> net_;
  std::string host_;
  int port_ = 0;
  std::atomic<bool> accepted_{false};
  std::thread thread_;
  std::vector<std::string> received_;
  std::string mismatch_;
  std::string data_;
};

}  // namespace kel::testing
