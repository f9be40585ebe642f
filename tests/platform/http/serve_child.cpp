// A server with few descriptors, run as a child process by the lifecycle
// tests: serve_child <open-file limit> [shed]. Prints its port, then serves
// "hello" until killed: on a worker at /page, on the I/O thread elsewhere.
// Without "shed" its connections are not capped, so that it runs out of
// descriptors; with it, the server caps them below the limit itself.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/http/router.hpp"
#include "platform/http/server/server.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  rlim_t n = std::strtoul(argv[1], nullptr, 10);
  rlimit lim{n, n};
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 1;
  using namespace platform::http;
  auto hello = [](ResponseWriter& w, const Request&) { (void)w.write("hello"); };
  Router router;
  router.exact("/page", hello);
  router.prefix("/", nonBlocking(hello));
  ServerLimits limits;
  if (argc == 2 || std::string_view(argv[2]) != "shed") limits.connections = SIZE_MAX;
  Server server(std::move(router), limits, 1);
  if (!server.listen("127.0.0.1:0")) return 1;
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  auto st = server.serve();
  if (!st) std::fprintf(stderr, "%s\n", st.error().text().c_str());
  return st ? 0 : 1;
}
