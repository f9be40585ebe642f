/*
 * Builds the route table in two layers: an inner router for what lies below /go, mounted in an
 * outer one whose catch-all answers 404. Handlers pass through one helper that adds counting when
 * there are metrics.
 */
#include "cmd/server/routes.hpp"

#include "platform/http/files/file_server.hpp"
#include "platform/http/router.hpp"

using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Router;

Router buildRouter(Handler quotesView, const ServedDirs& dirs, Handler health, Metrics* metrics) {
  // Without metrics the handler goes back unwrapped. With them, the router's handlers point into
  // *metrics, which must outlive it.
  auto counted = [metrics](std::string_view route, Handler h) {
    return metrics != nullptr ? metrics->counted(route, std::move(h)) : h;
  };
  Router go;
  go.prefix("/static/", counted("static", platform::http::stripPrefix("/go/static/",
                                                                      platform::http::fileServer(dirs.staticDir))));
  go.prefix("/pdf/", counted("pdf", platform::http::stripPrefix("/go/pdf/", platform::http::fileServer(dirs.pdfDir))));
  // Emptiness is tested before wrapping, since a wrapped empty handler would no longer look empty.
  if (quotesView) go.exact("/quotes", counted("quotes", std::move(quotesView)), {"GET"});
  if (health) go.exact("/health", counted("health", std::move(health)), {"GET", "HEAD"});
  if (metrics != nullptr) go.exact("/metrics", counted("metrics", metricsEndpoint(*metrics)), {"GET"});

  Router top;
  top.subrouter("/go", std::move(go));
  // No newline and no header of its own: the server sniffs the type, as
  // clients of the old service saw it.
  top.prefix("/", counted("other", platform::http::nonBlocking([](ResponseWriter& w, const Request&) {
               w.writeHeader(404);
               (void)w.write("404 page not found");
             })));
  return top;
}
