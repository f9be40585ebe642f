/*
 * Picks the handler for a request by walking a list of routes, descending into sub-routers on the
 * way. resolve() first turns away non-canonical paths, then lets match() search; when that finds
 * nothing, a flag shared by the nested searches decides between 405 and 404. Choosing and running
 * are separate steps, so a caller can look at the handler before calling it.
 */
#include "platform/http/router.hpp"

#include <algorithm>

#include "platform/http/url.hpp"

namespace platform::http {

Router& Router::prefix(std::string prefix, Handler h, Methods methods) {
  routes_.push_back(Route{Route::Kind::Prefix, std::move(prefix), std::move(methods), std::move(h), nullptr});
  return *this;
}

Router& Router::exact(std::string path, Handler h, Methods methods) {
  routes_.push_back(Route{Route::Kind::Exact, std::move(path), std::move(methods), std::move(h), nullptr});
  return *this;
}

Router& Router::subrouter(std::string prefix, Router sub) {
  routes_.push_back(Route{Route::Kind::Prefix, std::move(prefix), {}, nullptr,
                          std::make_shared<const Router>(std::move(sub))});
  return *this;
}

const Handler* Router::match(std::string_view path, std::string_view method, std::string_view base,
                             bool& methodMismatch) const {
  for (const Route& route : routes_) {
    // base is a prefix of path already, so only the rest is compared: no
    // string is built per route on every request.
    std::string_view rest = path.substr(base.size());
    bool pathHolds = route.kind == Route::Kind::Exact ? rest == route.path : rest.starts_with(route.path);
    if (!pathHolds) continue;
    if (route.sub) {
      // The sub-router's base grows by this route's path. For "/api/x" under the prefix "/api",
      // subBase is "/api" and the sub-router compares its routes with "/x".
      std::string_view subBase = path.substr(0, base.size() + route.path.size());
      if (const Handler* h = route.sub->match(path, method, subBase, methodMismatch)) return h;
      continue;
    }
    if (!route.methods.empty() &&
        std::find(route.methods.begin(), route.methods.end(), method) == route.methods.end()) {
      // Only noted: a later route, here or in a parent, may still accept the method.
      methodMismatch = true;
      continue;
    }
    return &route.handler;
  }
  return nullptr;
}

namespace {

// The answers the router gives itself; none of them blocks.
const Handler& toCleanPath() {
  static const Handler h = nonBlocking([](ResponseWriter& w, const Request& r) {
    std::string location = escapePath(canonicalPath(r.path));
    if (!r.rawQuery.empty()) location.append("?").append(sanitizeQuery(r.rawQuery));
    redirect(w, location);
  });
  return h;
}

const Handler& methodNotAllowed() {
  static const Handler h = nonBlocking([](ResponseWriter& w, const Request&) { w.writeHeader(405); });
  return h;
}

const Handler& nothingMatched() {
  static const Handler h = nonBlocking(notFound);
  return h;
}

}  // namespace

const Handler& Router::resolve(const Request& r) const {
  // Checked before the search, so routes see canonical paths; CONNECT is exempt.
  if (r.method != "CONNECT" && !isCanonicalPath(r.path)) return toCleanPath();
  bool methodMismatch = false;
  if (const Handler* h = match(r.path, r.method, "", methodMismatch)) return *h;
  return methodMismatch ? methodNotAllowed() : nothingMatched();
}

Handler Router::handler() && {
  // The closure shares ownership of the moved table, so copies of the handler keep the routes
  // alive. It is not marked non-blocking, since a route's handler may block.
  auto self = std::make_shared<const Router>(std::move(*this));
  return [self](ResponseWriter& w, const Request& r) { self->serve(w, r); };
}

Handler stripPrefix(std::string prefix, Handler h) {
  // Asked before h is moved into the closure, which hides the mark.
  bool mayBlock = !isNonBlocking(h);
  Handler strip = [prefix = std::move(prefix), h = std::move(h)](ResponseWriter& w, const Request& r) {
    auto cut = [&](const std::string& s) { return s.starts_with(prefix) ? s.substr(prefix.size()) : s; };
    std::string p = cut(r.path);
    std::string rp = cut(r.rawPath);
    // Both forms must have become shorter. With the prefix "/static", the path "/static/a.css" and
    // no raw path, h sees "/a.css"; a raw path spelling it "/%73tatic/a.css" does not start with
    // the prefix and gets the not-found reply. An empty prefix shortens nothing, so it ends there
    // too.
    if (p.size() < r.path.size() && (r.rawPath.empty() || rp.size() < r.rawPath.size())) {
      Request shortened = r;
      shortened.path = std::move(p);
      shortened.rawPath = std::move(rp);
      h(w, shortened);
      return;
    }
    notFound(w, r);
  };
  return mayBlock ? strip : nonBlocking(std::move(strip));
}

void redirect(ResponseWriter& w, std::string_view location, int status) {
  w.header().set("Location", location);
  w.writeHeader(status);
}

}  // namespace platform::http
