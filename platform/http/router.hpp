#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http/handler.hpp"

namespace platform::http {

// Routes tried in the order they were added, on the decoded request path.
// A route whose path holds but whose method does not is passed over, so a
// later route may take the request; a sub-router that matches nothing hands
// the request back to its parent.
class Router {
 public:
  using Methods = std::vector<std::string>;  // empty: any method

  // The path starts with prefix (plain text test).
  Router& prefix(std::string prefix, Handler h, Methods methods = {});
  // The path is exactly path.
  Router& exact(std::string path, Handler h, Methods methods = {});
  // Paths inside sub are written relative to prefix and matched with it in
  // front.
  Router& subrouter(std::string prefix, Router sub);

  // The handler that answers r, chosen once: a 301 to the cleaned form
  // (query kept) for a non-canonical path, else the first matching route's;
  // 405 when only a method failed, 404 when nothing matched. The handler
  // lives as long as the router.
  const Handler& resolve(const Request& r) const;
  // resolve(r), run here.
  void serve(ResponseWriter& w, const Request& r) const { resolve(r)(w, r); }

  // The table as one handler that routes and answers on the calling thread.
  Handler handler() &&;

 private:
  struct Route {
    enum class Kind { Prefix, Exact } kind;
    std::string path;
    Methods methods;
    Handler handler;
    std::shared_ptr<const Router> sub;
  };
  const Handler* match(std::string_view path, std::string_view method, std::string_view base,
                       bool& methodMismatch) const;
  std::vector<Route> routes_;
};

// Removes prefix from the decoded path (and from the raw path when one is
// present) and calls h with the shortened copy; the not-found reply when the
// prefix is not there in both forms. It may block exactly when h may.
Handler stripPrefix(std::string prefix, Handler h);

// A 301 to location with no body.
void redirect(ResponseWriter& w, std::string_view location, int status = 301);

}  // namespace platform::http
