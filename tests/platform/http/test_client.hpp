/*
 * Runs a server on a background thread and speaks HTTP to it over blocking sockets. TestServer
 * ties listening, serving and stopping to its own lifetime. Conn sends raw bytes and reads back
 * either one parsed Response or everything up to the close; both ways of reading share one buffer,
 * so they can follow each other on a connection. request and get wrap a Conn for a single
 * exchange.
 */
#pragma once

// A real server on an ephemeral loopback port and a plain client for it.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/server/server.hpp"

namespace testhttp {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

class TestServer {
 public:
  explicit TestServer(platform::http::Handler h, platform::http::ServerLimits limits = {})
      : server_(std::move(h), limits) {
    start();
  }
  explicit TestServer(platform::http::Router r, platform::http::ServerLimits limits = {})
      : server_(std::move(r), limits) {
    start();
  }
  // serve() returns only after stop(), so joining first would hang.
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  uint16_t port() { return server_.port(); }

 private:
  void start() {
    // Listening happens before the thread starts: port() is valid once the constructor returns,
    // and a failure throws while there is no thread to join.
    if (auto s = server_.listen("127.0.0.1:0"); !s) throw std::runtime_error(s.error().text());
    thread_ = std::thread([this] { (void)server_.serve(); });
  }

  platform::http::Server server_;
  std::thread thread_;
};

struct Response {
  int status = 0;
  // Major version times ten plus minor, as Beast counts: 11 is HTTP/1.1.
  unsigned version = 11;
  platform::http::Header header;
  std::string body;
  bool chunked = false;
};

// A connected socket that gives up reading after a few seconds, so a server
// that hangs fails the test instead of stalling it.
class Conn {
 public:
  explicit Conn(uint16_t port) : sock_(io_) {
    sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval tv{5, 0};
    ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(std::string_view bytes) { asio::write(sock_, asio::buffer(bytes.data(), bytes.size())); }

  // One response; bodyless when head is set.
  Response read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> p;
    // Beast's default limit for a response body is 8 MB; this allows 64 MiB.
    p.body_limit(64 * 1024 * 1024);
    // A reply to HEAD may announce a length with no body after it, so the parser is told not to
    // wait for one.
    if (head) p.skip(true);
    boost::system::error_code ec;
    // May read past the end of this response; the surplus stays in buf_ for the next call, which
    // is what makes pipelined replies readable.
    bhttp::read(sock_, buf_, p, ec);
    if (ec) throw std::runtime_error("reading the response: " + ec.message());
    Response r;
    const auto& m = p.get();
    r.status = static_cast<int>(m.result_int());
    r.version = m.version();
    for (const auto& f : m) r.header.add(std::string(f.name_string()), std::string(f.value()));
    r.body = m.body();
    r.chunked = p.chunked();
    return r;
  }

  // Everything until the peer closes (or the read times out: then "<timeout>"
  // is appended).
  std::string readAll() {
    // Starts with what an earlier read() took off the socket but did not use, or those bytes would
    // be lost.
    std::string out(static_cast<const char*>(buf_.data().data()), buf_.size());
    buf_.consume(buf_.size());
    char tmp[4096];
    while (true) {
      boost::system::error_code ec;
      size_t n = sock_.read_some(asio::buffer(tmp), ec);
      out.append(tmp, n);
      if (ec == asio::error::eof || ec == asio::error::connection_reset) return out;
      if (ec) return out + "<timeout>";
    }
  }

  // True when the server closed the connection.
  bool closedByPeer() { return readAll().empty(); }

  tcp::socket& socket() { return sock_; }

 private:
  // Declared before the socket, which is built on it and has to be destroyed first.
  asio::io_context io_;
  tcp::socket sock_;
  boost::beast::flat_buffer buf_;
};

inline Response request(uint16_t port, std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  Conn c(port);
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // Asks the server to close after the reply, as the connection is not used again.
  req += "Connection: close\r\n\r\n";
  c.send(req);
  return c.read(method == "HEAD");
}

inline Response get(uint16_t port, std::string_view target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  return request(port, "GET", target, headers);
}

}  // namespace testhttp
