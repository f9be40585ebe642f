#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kel::testing {

// A loopback TCP relay in front of a real server, for the network faults the
// server cannot be asked to make: it forwards bytes both ways until told to
// stall (connections stay open, nothing passes, new ones are accepted and
// left unanswered) or to cut (every connection closed, new ones refused).
class TcpProxy {
 public:
  explicit TcpProxy(int targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  void forward() { mode_ = Mode::forward; }
  void stall() { mode_ = Mode::stall; }
  void cut() { mode_ = Mode::cut; }

 private:
  enum class Mode { forward, stall, cut };
  void run();

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<Mode> mode_{Mode::forward};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kel::testing
