#include "platform/http/response_writer.hpp"

namespace platform::http {

void error(ResponseWriter& w, std::string_view text, int status) {
  Header& h = w.header();
  // A length computed for a body the failure replaces would be wrong.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body += '\n';
  (void)w.write(body);
}

void notFound(ResponseWriter& w, const Request&) { error(w, "404 page not found", 404); }

}  // namespace platform::http
