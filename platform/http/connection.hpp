#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/core/context.hpp"
#include "platform/http/admission.hpp"
#include "platform/http/hangup.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/http/worker_pool.hpp"

namespace platform::http {

class Connection;

// One I/O thread's event loop and the connections it owns. The set is
// touched on that thread only.
struct Loop {
  boost::asio::io_context io{1};
  std::unordered_set<Connection*> connections;
};

// What every connection of a server shares.
struct ConnectionShared {
  Handler handler;
  ServerLimits limits;
  WorkerPool workers;
  std::unique_ptr<HangupWatcher> watcher;
  std::atomic<bool> stopping{false};
  // Called on the connection's loop thread once it has ended.
  std::function<void()> closed;
};

// A client connection, owned by its loop: reads and admits requests, runs
// handlers that do not block right there and hands the others to the worker
// pool, and writes replies without ever waiting for the client. While no
// request is under way it holds its socket and a small buffer: no thread, no
// parser.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionShared& shared, Loop& loop, boost::asio::ip::tcp::socket sock);
  ~Connection();

  void start();
  // The server is stopping: a connection between requests ends now; one
  // with a request under way ends after its reply.
  void endIfIdle();
  // The server's patience has run out: the request under way is cancelled
  // and the connection ends.
  void hangUp();

  // The event-loop side of a reply (see LoopSink): sends what the socket
  // takes now and queues the rest, a file as a descriptor and a range.
  core::Status queue(std::span<const std::string_view> parts, bool more);
  core::Status queueFile(int fd, int64_t offset, int64_t length);

 private:
  enum class State { Idle, Reading, Handling, Writing, Closed };
  enum class Then { Parse, Exchange, Close };
  struct Segment {
    std::string bytes;  // or, when fd >= 0, a range of a file
    size_t sent = 0;
    bool more = false;
    int fd = -1;
    int64_t offset = 0, length = 0;
    Segment() = default;
    Segment(Segment&& o) noexcept;
    Segment& operator=(Segment&&) = delete;
    ~Segment();
  };

  void waitRead();
  void readSome();
  void parse();
  void dispatch();
  void afterExchange(bool keep);
  void refuse(int status, std::string_view text);
  void flush(Then then);
  void close();

  ConnectionShared& shared_;
  Loop& loop_;
  boost::asio::ip::tcp::socket sock_;
  const int fd_;
  std::string remote_;
  State state_ = State::Idle;
  bool broken_ = false;
  boost::beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;
  bool headerChecked_ = false;
  std::deque<Segment> out_;
  Then then_ = Then::Parse;
  bool keep_ = true;
  std::optional<core::Context> current_;  // the request under way
};

}  // namespace platform::http
