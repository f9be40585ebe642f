#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/core/context.hpp"
#include "platform/http/server/admission.hpp"
#include "platform/http/server/hangup.hpp"
#include "platform/http/server/output_queue.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server/worker_pool.hpp"

namespace platform::http {

class Connection;

// Connections in the order of the last time something happened to them,
// oldest first. Changed on its loop's thread only; the oldest time is read
// from others.
class AgeOrder {
 public:
  struct Entry {
    Connection* connection;
    int64_t since;  // steady clock, nanoseconds
  };
  using Place = std::optional<std::list<Entry>::iterator>;

  // Puts c last, as of now; at is where c stands (none when absent).
  void touch(Connection* c, Place& at);
  void remove(Place& at);
  Connection* oldest() const { return list_.empty() ? nullptr : list_.front().connection; }
  static int64_t now();
  // The oldest's time; the maximum when there is none.
  int64_t oldestSince() const { return oldest_.load(std::memory_order_relaxed); }

 private:
  void changed();
  std::list<Entry> list_;
  std::atomic<int64_t> oldest_{std::numeric_limits<int64_t>::max()};
};

// One I/O thread's event loop and the connections it owns. The set is
// touched on that thread only.
struct Loop {
  boost::asio::io_context io{1};
  std::unordered_set<Connection*> connections;
  // How many connections are placed on this loop and not yet closed; the
  // accepting thread reads it to spread them.
  std::atomic<size_t> live{0};
  // Where lingering connections drop what they read; one thread, so one
  // buffer serves them all.
  std::array<char, 16 * 1024> dropped;

  // Connections between requests with nothing queued, longest idle first:
  // the ones to close when the server is at its cap of connections.
  AgeOrder idle;
  // Connections holding reply bytes in the output budget, the one whose
  // output has not moved for longest first: the ones to close when the
  // budget is spent.
  AgeOrder stalled;
  // Closes the connection idle for longest, if there is one.
  void shedIdle();
  // Closes the connection whose output has not moved for longest, if it
  // has not since notMovedSince (see AgeOrder::now).
  void shedStalled(int64_t notMovedSince);
};

// What every connection of a server shares.
struct ConnectionShared {
  ConnectionShared(Resolver r, ServerLimits l)
      : resolve(std::move(r)), limits(l), workers(l.workers, l.queued), budget(l.outputBudget) {}

  Resolver resolve;
  ServerLimits limits;
  WorkerPool workers;
  OutputBudget budget;
  std::unique_ptr<HangupWatcher> watcher;
  std::atomic<bool> stopping{false};
  // Called on the connection's loop thread once it has ended.
  std::function<void()> closed;
  // With the budget spent: closes the connection anywhere in the server
  // whose output has not moved for longest, then posts then to back. False,
  // with nothing done, when no connection holds any output.
  std::function<bool(boost::asio::io_context& back, std::function<void()> then)> shedStalled;
};

// A client connection, owned by its loop. The loop thread alone touches the
// socket, in every state:
//
//   Idle      between requests: the socket and a small buffer, no parser.
//   Reading   a request's header and body arrive; no reply is under way.
//   Handling  a worker runs the handler. The loop neither reads nor parses;
//             the worker holds only the request and the reply it writes,
//             which it hands to the loop in pieces (handOver) and at the end
//             (handled), so it never waits for the client.
//   Writing   the reply drains as the client reads it. Nothing further is
//             read until it has: a client that does not read holds one reply.
//   Lingering the reply has gone and our side is shut, but the client may
//             still be sending what was never read (a body no route takes,
//             a refused request): it is read and dropped until the client
//             closes, for a few seconds and some megabytes at most, so the
//             client reads its reply instead of a reset.
//   Closed    the socket is closed; what a worker still hands over is dropped.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionShared& shared, Loop& loop, boost::asio::ip::tcp::socket sock);
  ~Connection();

  void start();
  // The server is stopping: a connection between requests (or lingering)
  // ends now; one with a request under way ends after its reply.
  void endIfIdle();
  // The server's patience has run out: the request under way is cancelled
  // and the connection ends.
  void hangUp();

  // The event-loop side of a reply (see LoopSink): sends what the socket
  // takes now and queues the rest, a file as a descriptor and a range.
  core::Status queue(std::span<const std::string_view> parts, bool more);
  core::Status queueFile(int fd, int64_t offset, int64_t length);

  // From a worker (see WorkerSink): bytes of the reply, already counted in
  // the output budget; handled() also ends the exchange.
  void handOver(std::string bytes);
  void handled(std::string bytes, bool keep);
  OutputBudget& budget() { return shared_.budget; }

 private:
  enum class State { Idle, Reading, Handling, Writing, Lingering, Closed };
  enum class Then { Wait, Parse, Exchange, Close };

  // Reads what comes next, whenever it comes.
  void waitRead();
  void parse();
  void dispatch(bool keepAlive);
  void afterExchange(bool keep);
  void refuse(int status, std::string_view text);
  void append(std::string bytes);
  void flush(Then then);
  // Ends the connection after a reply that left input unread.
  void linger();
  void dropInput();
  void close();
  void markIdle();
  void markBusy();
  // Where the connection stands among those holding output; moved: some
  // of it has just gone.
  void noteOutput(bool moved);
  // A request for a handler that may block, once the budget allows it.
  void runOnWorker(Request req, const Handler& handler, bool keepAlive);
  void awaitBudget(Request req, const Handler& handler, bool keepAlive);

  ConnectionShared& shared_;
  Loop& loop_;
  boost::asio::ip::tcp::socket sock_;
  const int fd_;
  std::string remote_;
  State state_ = State::Idle;
  boost::beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;
  bool headerChecked_ = false;
  size_t headerFields_ = 0;
  size_t headerScan_ = 0;  // where the look for the header's end goes on
  OutputQueue out_;
  bool writeWait_ = false;  // a wait for the socket to take more is armed
  Then then_ = Then::Parse;
  bool keep_ = true;
  bool unread_ = false;  // the request's input was not read to its end
  // The request under way came in behind another, before that one's reply:
  // it waits for a worker after everyone's first.
  bool pipelined_ = false;
  size_t lingered_ = 0;  // bytes dropped while lingering
  std::optional<boost::asio::steady_timer> lingerTimer_;
  std::optional<core::Context> current_;  // the request under way
  uint64_t watchTicket_ = 0;
  AgeOrder::Place idleAt_, stalledAt_;  // in loop_.idle, loop_.stalled
};

}  // namespace platform::http
