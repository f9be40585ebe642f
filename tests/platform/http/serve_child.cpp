// A server with few descriptors, run as a child process by the lifecycle
// tests: serve_child <open-file limit>. Prints its port, then serves
// "hello" until killed.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "platform/http/server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  rlim_t n = std::strtoul(argv[1], nullptr, 10);
  rlimit lim{n, n};
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 1;
  platform::http::Server server(
      platform::http::nonBlocking([](platform::http::ResponseWriter& w, const platform::http::Request&) { (void)w.write("hello"); }),
      {}, 1);
  if (!server.listen("127.0.0.1:0")) return 1;
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  auto st = server.serve();
  if (!st) std::fprintf(stderr, "%s\n", st.error().text().c_str());
  return st ? 0 : 1;
}
