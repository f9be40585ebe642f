/*
 * Returns a handler that owns its ping function and calls it afresh for each request, so no
 * earlier answer is reused.
 */
#include "cmd/server/health.hpp"

#include <utility>

using platform::core::Context;
using platform::http::Request;
using platform::http::ResponseWriter;

platform::http::Handler healthCheck(std::function<platform::core::Status(const Context&)> ping,
                                    std::chrono::milliseconds limit) {
  return [ping = std::move(ping), limit](ResponseWriter& w, const Request& r) {
    Context ctx = r.context.withTimeout(limit);
    if (auto st = ping(ctx); !st) {
      // Only a passed deadline counts as late; other failures get the general reason.
      bool late = platform::core::is(st.error(), Context::deadlineExceeded());
      platform::http::error(w, late ? "database did not answer in time" : "database unavailable", 503);
      return;
    }
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    // Keeps caches from answering a later probe with an old "ok".
    w.header().set("Cache-Control", "no-store");
    w.writeHeader(200);
    (void)w.write("ok\n");
  };
}
