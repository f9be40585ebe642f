#include "platform/http/server/server.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/ascii.hpp"
#include "platform/http/server/connection.hpp"
#include "platform/http/server/descriptors.hpp"
#include "platform/http/server/placement.hpp"

namespace platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// While descriptors are short, accepting waits for a connection of ours to
// end, or else for this long, so that descriptors freed elsewhere in the
// process are noticed too.
constexpr auto kAcceptRetry = std::chrono::milliseconds(250);

// How long a connection's queued output must have stood still before the
// connection may be closed to make room in a spent output budget: a client
// that reads at all, however slowly, is not one of them.
constexpr int64_t kStalledFor = std::chrono::nanoseconds(std::chrono::seconds(2)).count();

// Connections taken from the listen queue before the first loop turns to
// its own connections again.
constexpr int kAcceptBatch = 32;

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = core::asciiLower(s[0]);
  return s;
}

bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

// Whether accept's error says the listener itself is unusable. Linux hands
// a connection's own failure to accept (network errors pending on it, a
// firewall's EPERM, a client that reset first): that connection is lost and
// the listener is fine. Only these say otherwise.
bool listenerBroken(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT: return true;
    default: return false;
  }
}

}  // namespace

struct Server::Impl {
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  std::shared_ptr<const void> owner;  // what the resolver reads
  ConnectionShared shared;
  std::vector<std::unique_ptr<Loop>> loops;
  std::vector<WorkGuard> guards;
  std::vector<std::thread> threads;
  tcp::acceptor acceptor;
  tcp protocol = tcp::v4();  // the listener's, for the sockets it accepts
  std::vector<size_t> loopLive;  // scratch for placing, on the first loop
  asio::steady_timer retry;
  std::atomic<bool> paused{false};
  size_t nextLoop = 0;

  std::mutex mu;  // guards what follows
  std::condition_variable changed;
  size_t live = 0;  // connections accepted and not yet ended
  size_t cap = 0;   // the most connections at once, set in serve()
  bool serving = false, stopped = false;
  std::optional<core::Error> fatal;

  std::mutex stopMu;  // one shutdown at a time

  Impl(std::shared_ptr<const void> o, Resolver resolve, ServerLimits limits)
      : owner(std::move(o)), shared(std::move(resolve), limits), acceptor(loop0()), retry(loop0()) {
    shared.closed = [this] { connectionEnded(); };
    shared.shedStalled = [this](asio::io_context& back, std::function<void()> then) {
      return shedStalled(back, std::move(then));
    };
  }

  // The acceptor and its timer live on the first loop, made on first use so
  // that the members above can be built in order.
  asio::io_context& loop0() {
    if (loops.empty()) loops.push_back(std::make_unique<Loop>());
    return loops.front()->io;
  }

  // The listener is read here and each connection is then handed to the
  // loop chosen for it, which a reactor's accept, bound to one loop before
  // the connection exists, cannot do.
  void startAccept() {
    if (shared.stopping) return;
    acceptor.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& ec) { acceptQueued(ec); });
  }

  void acceptQueued(const boost::system::error_code& waited) {
    if (shared.stopping || waited == asio::error::operation_aborted) return;
    if (waited) {
      failAccept(waited);
      return;
    }
    for (int i = 0; i < kAcceptBatch; ++i) {
      if (atCap()) {
        // Room is made by the connection idle for longest; with none idle,
        // by the next connection to end.
        shedIdle();
        pause();
        return;
      }
      int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        place(fd);
        continue;
      }
      boost::system::error_code ec(errno, boost::system::system_category());
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (outOfResources(ec)) {
        // The client stays in the listen queue until a descriptor is free.
        pause();
        return;
      }
      if (!listenerBroken(ec)) continue;
      failAccept(ec);
      return;
    }
    startAccept();
  }

  // Accepting waits for a connection of ours to end, or else kAcceptRetry.
  void pause() {
    paused = true;
    retry.expires_after(kAcceptRetry);
    retry.async_wait([this](const boost::system::error_code& e) {
      if (!e) resumeAccept();
    });
  }

  bool atCap() {
    std::lock_guard lock(mu);
    return live >= cap;
  }

  // The loop whose order of connections has the oldest, if any has one.
  Loop* oldestIn(AgeOrder Loop::*order) {
    Loop* oldest = nullptr;
    int64_t since = std::numeric_limits<int64_t>::max();
    for (auto& loop : loops) {
      int64_t s = ((*loop).*order).oldestSince();
      if (s < since) {
        since = s;
        oldest = loop.get();
      }
    }
    return oldest;
  }

  // Asks the loop holding the longest idle connection to close it.
  void shedIdle() {
    if (Loop* l = oldestIn(&Loop::idle)) asio::post(l->io, [l] { l->shedIdle(); });
  }

  bool shedStalled(asio::io_context& back, std::function<void()> then) {
    Loop* l = oldestIn(&Loop::stalled);
    int64_t notMovedSince = AgeOrder::now() - kStalledFor;
    if (!l || l->stalled.oldestSince() > notMovedSince) return false;
    asio::post(l->io, [l, &back, notMovedSince, then = std::move(then)]() mutable {
      l->shedStalled(notMovedSince);
      asio::post(back, std::move(then));
    });
    return true;
  }

  void failAccept(const boost::system::error_code& ec) {
    std::lock_guard lock(mu);
    fatal = core::Error("accept: " + lowerFirst(ec.message()));
    changed.notify_all();
  }

  void place(int fd) {
    int cpu = -1;
    socklen_t len = sizeof cpu;
    if (::getsockopt(fd, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &len) != 0) cpu = -1;
    loopLive.resize(loops.size());
    for (size_t i = 0; i < loops.size(); ++i) loopLive[i] = loops[i]->live.load(std::memory_order_relaxed);
    Loop& target = *loops[placeConnection(cpu, loopLive, nextLoop)];
    boost::system::error_code ec;
    tcp::socket sock(target.io);
    sock.assign(protocol, fd, ec);
    if (ec) {
      // The reactor could not take it: the client sees a reset, the server
      // goes on.
      ::close(fd);
      return;
    }
    target.live.fetch_add(1, std::memory_order_relaxed);
    {
      std::lock_guard lock(mu);
      ++live;
    }
    asio::post(target.io, [this, &target, s = std::move(sock)]() mutable {
      std::make_shared<Connection>(shared, target, std::move(s))->start();
    });
  }

  void resumeAccept() {
    if (!paused || shared.stopping) return;
    paused = false;
    retry.cancel();
    startAccept();
  }

  void connectionEnded() {
    {
      std::lock_guard lock(mu);
      --live;
    }
    changed.notify_all();
    if (paused) asio::post(loop0(), [this] { resumeAccept(); });
  }

  // Runs f on every loop's thread for each of its connections.
  template <class F>
  void forEachConnection(F f) {
    for (auto& loop : loops)
      asio::post(loop->io, [l = loop.get(), f] {
        std::vector<Connection*> all(l->connections.begin(), l->connections.end());
        for (Connection* c : all) f(*c);
      });
  }

  void shutdown(Clock::time_point deadline) {
    std::lock_guard once(stopMu);
    {
      std::unique_lock lock(mu);
      if (stopped) return;
      shared.stopping = true;
      if (!serving) {
        boost::system::error_code ec;
        acceptor.close(ec);
        stopped = true;
        changed.notify_all();
        return;
      }
    }
    asio::post(loop0(), [this] {
      boost::system::error_code ec;
      acceptor.close(ec);
      retry.cancel();
    });
    forEachConnection([](Connection& c) { c.endIfIdle(); });
    {
      std::unique_lock lock(mu);
      if (!changed.wait_until(lock, deadline, [&] { return live == 0; })) {
        lock.unlock();
        forEachConnection([](Connection& c) { c.hangUp(); });
        lock.lock();
        changed.wait(lock, [&] { return live == 0; });
      }
    }
    // Every connection has ended, so no handler runs; what is left are
    // threads to join.
    shared.workers.join();
    for (auto& g : guards) g.reset();
    for (auto& loop : loops) loop->io.stop();
    for (auto& t : threads) t.join();
    threads.clear();
    shared.watcher.reset();
    std::lock_guard lock(mu);
    stopped = true;
    changed.notify_all();
  }
};

Server::Server(Handler handler, ServerLimits limits, unsigned ioThreads)
    : Server(nullptr, nullptr, limits, ioThreads) {
  auto h = std::make_shared<const Handler>(std::move(handler));
  impl_->shared.resolve = [h = h.get()](const Request&) -> const Handler& { return *h; };
  impl_->owner = std::move(h);
}

Server::Server(Router router, ServerLimits limits, unsigned ioThreads)
    : Server(nullptr, nullptr, limits, ioThreads) {
  auto r = std::make_shared<const Router>(std::move(router));
  impl_->shared.resolve = [r = r.get()](const Request& req) -> const Handler& { return r->resolve(req); };
  impl_->owner = std::move(r);
}

Server::Server(std::shared_ptr<const void> owner, Resolver resolve, ServerLimits limits, unsigned ioThreads)
    : impl_(std::make_unique<Impl>(std::move(owner), std::move(resolve), limits)) {
  unsigned n = ioThreads != 0 ? ioThreads : std::max(1u, std::thread::hardware_concurrency());
  while (impl_->loops.size() < n) impl_->loops.push_back(std::make_unique<Loop>());
}

Server::~Server() { stop(); }

core::Status Server::listen(std::string_view addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return core::fail("listen tcp " + std::string(addr) + ": missing port in address");
  std::string host(addr.substr(0, colon));
  std::string_view portText = addr.substr(colon + 1);
  unsigned port = 0;
  auto [p, pec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || pec != std::errc() || p != portText.data() + portText.size() || port > 65535)
    return core::fail("listen tcp: address " + std::string(portText) + ": invalid port");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  boost::system::error_code ec;
  auto open = [&](const tcp::endpoint& ep, bool dualStack) -> boost::system::error_code {
    boost::system::error_code e;
    tcp::acceptor& a = impl_->acceptor;
    if (a.is_open()) a.close(e);
    a.open(ep.protocol(), e);
    if (e) return e;
    a.set_option(asio::socket_base::reuse_address(true), e);
    if (ep.protocol() == tcp::v6()) a.set_option(asio::ip::v6_only(!dualStack), e);
    a.bind(ep, e);
    if (e) return e;
    a.listen(asio::socket_base::max_listen_connections, e);
    if (e) return e;
    // Accepting takes the queue until it is empty.
    a.non_blocking(true, e);
    if (!e) impl_->protocol = ep.protocol();
    return e;
  };
  if (host.empty()) {
    ec = open(tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port)), true);
    if (ec && ec != asio::error::address_in_use) ec = open(tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port)), false);
  } else {
    std::vector<tcp::endpoint> endpoints;
    if (auto address = asio::ip::make_address(host, ec); !ec) {
      endpoints.emplace_back(address, static_cast<unsigned short>(port));
    } else {
      // A host name: its first address that takes the port. One listener
      // serves one address; a name with several is for the operator to pick.
      asio::io_context io;
      tcp::resolver resolver(io);
      auto found = resolver.resolve(host, std::string(portText), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
      if (ec) return core::fail("listen tcp " + std::string(addr) + ": lookup " + host + ": " + lowerFirst(ec.message()));
      for (const auto& e : found) endpoints.push_back(e.endpoint());
    }
    ec = asio::error::host_not_found;
    for (const auto& ep : endpoints) {
      ec = open(ep, false);
      if (!ec) break;
    }
  }
  if (ec) {
    boost::system::error_code ignore;
    impl_->acceptor.close(ignore);
    return core::fail("listen tcp " + std::string(addr) + ": bind: " + lowerFirst(ec.message()));
  }
  return {};
}

uint16_t Server::port() const {
  boost::system::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

core::Status Server::serve() {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.mu);
    if (im.stopped) return {};
    if (!im.acceptor.is_open()) return core::fail("http: server is not listening");
    if (im.serving) return core::fail("http: server is already serving");
    im.serving = true;
    size_t openFiles = raiseOpenFileLimit();
    im.cap = im.shared.limits.connections != 0 ? im.shared.limits.connections
                                               : connectionCap(openFiles, im.shared.limits.workers);
    // sendfile has no MSG_NOSIGNAL: a peer that resets mid-file must cost an
    // EPIPE on the writing thread, not the process. Every thread of the
    // server starts from here or from an I/O thread and keeps this mask.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    im.shared.watcher = std::make_unique<HangupWatcher>();
    for (auto& loop : im.loops) {
      im.guards.emplace_back(loop->io.get_executor());
      im.threads.emplace_back([l = loop.get()] { l->io.run(); });
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    asio::post(im.loop0(), [&im] { im.startAccept(); });
  }
  std::optional<core::Error> fatal;
  {
    std::unique_lock lock(im.mu);
    im.changed.wait(lock, [&] { return im.stopped || im.fatal.has_value(); });
    fatal = im.fatal;
  }
  if (fatal) {
    im.shutdown(Clock::now());
    return core::fail(*fatal);
  }
  return {};
}

void Server::shutdown(Clock::time_point deadline) { impl_->shutdown(deadline); }

void Server::stop() { impl_->shutdown(Clock::now()); }

std::string joinHostPort(std::string_view host, std::string_view port) {
  bool bare6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
  return (bare6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::string(port);
}

core::Status listenAndServe(std::string addr, Handler h) {
  Server server(std::move(h));
  if (auto s = server.listen(addr); !s) return s;
  return server.serve();
}

}  // namespace platform::http
