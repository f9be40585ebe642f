#include "tests/support/smtp/scripted_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include <poll.h>
#include <sys/socket.h>

namespace kel::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

struct ScriptedServer::Net {
  asio::io_context io;
  tcp::acceptor acceptor;
  explicit Net(const std::string& host) : acceptor(io, tcp::endpoint(asio::ip::make_address(host), 0)) {}
};

ScriptedServer::ScriptedServer(std::vector<Step> script, const std::string& host)
    : net_(std::make_unique<Net>(host)), host_(host) {
  port_ = net_->acceptor.local_endpoint().port();
  thread_ = std::thread([this, s = std::move(script)]() mutable { run(std::move(s)); });
}

ScriptedServer::~ScriptedServer() {
  if (thread_.joinable()) {
    // A client that never came must not leave accept() waiting forever.
    if (!accepted_) {
      boost::system::error_code ec;
      tcp::socket poke(net_->io);
      poke.connect(tcp::endpoint(asio::ip::make_address(host_), port_), ec);
      thread_.join();
    } else {
      thread_.join();
    }
  }
}

namespace {

// Waits for the client to close the connection, throwing away whatever it
// sends meanwhile. The wait is capped well above any limit a test injects,
// so a client that does hang forever fails its test instead of hanging it.
bool awaitHangUp(int fd) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char sink[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return true;
  }
}

}  // namespace

void ScriptedServer::run(std::vector<Step> script) {
  boost::system::error_code ec;
  tcp::socket socket(net_->io);
  net_->acceptor.accept(socket, ec);
  accepted_ = true;
  if (ec) return;
  std::string buffer;
  auto readLine = [&](std::string& line) {
    std::size_t n = asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n", ec);
    if (ec) return false;
    line = buffer.substr(0, n - 2);
    buffer.erase(0, n);
    return true;
  };
  for (const Step& step : script) {
    if (step.expect == "<close>") return;
    if (step.expect == "<reset>" || step.expect == "<reset on more>") {
      // An abortive close: the client's writes still to come fail instead of
      // vanishing into a half-closed connection.
      if (step.expect == "<reset on more>" && buffer.empty()) {
        char one;
        asio::read(socket, asio::buffer(&one, 1), ec);
      }
      socket.set_option(asio::socket_base::linger(true, 0), ec);
      socket.close(ec);
      return;
    }
    if (step.expect == "<data>") {
      std::string line;
      while (readLine(line) && line != ".") data_ += line + "\r\n";
      if (ec) return;
      received_.push_back("<data>");
    } else if (!step.expect.empty()) {
      std::string line;
      if (!readLine(line)) {
        mismatch_ = "connection ended while expecting " + step.expect;
        return;
      }
      received_.push_back(line);
      if (line.rfind(step.expect, 0) != 0) {
        mismatch_ = "expected " + step.expect + ", got " + line;
        return;
      }
    }
    if (step.reply.empty()) return;  // drop the connection
    if (step.reply == "<stall>") {
      if (!awaitHangUp(socket.native_handle())) mismatch_ = "the client never hung up on a stalled server";
      return;
    }
    asio::write(socket, asio::buffer(step.reply + "\r\n"), ec);
    if (ec) return;
  }
  // Past the script: note whatever else the client says until it hangs up.
  std::string line;
  while (readLine(line)) received_.push_back(line);
}

std::vector<std::string> ScriptedServer::received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

std::string ScriptedServer::mismatch() {
  if (thread_.joinable()) thread_.join();
  return mismatch_;
}

std::string ScriptedServer::data() {
  if (thread_.joinable()) thread_.join();
  return data_;
}

}  // namespace kel::testing
