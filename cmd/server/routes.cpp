#include "cmd/server/routes.hpp"

#include "platform/http/file_server.hpp"
#include "platform/http/router.hpp"

using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Router;

Router buildRouter(Handler quotesView) {
  Router go;
  go.prefix("/static/", platform::http::stripPrefix("/go/static/", platform::http::fileServer("static")));
  go.prefix("/pdf/", platform::http::stripPrefix("/go/pdf/", platform::http::fileServer("webroot/pdf")));
  if (quotesView) go.exact("/quotes", std::move(quotesView), {"GET"});

  Router top;
  top.subrouter("/go", std::move(go));
  // No newline and no header of its own: the server sniffs the type, as
  // clients of the old service saw it.
  top.prefix("/", platform::http::nonBlocking([](ResponseWriter& w, const Request&) {
    w.writeHeader(404);
    (void)w.write("404 page not found");
  }));
  return top;
}
