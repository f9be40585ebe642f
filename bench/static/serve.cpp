// The service's routes without a database: serve <port> <dir> serves
// <dir>/static under /go/static/, as build/server would.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cmd/server/routes.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server/server.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <port> <working directory>\n", argv[0]);
    return 2;
  }
  if (::chdir(argv[2]) != 0) {
    std::perror("chdir");
    return 1;
  }
  platform::http::Server server(buildRouter(platform::http::notFound));
  auto status = server.listen(std::string(":") + argv[1]);
  if (status) status = server.serve();
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().text().c_str());
    return 1;
  }
  return 0;
}
