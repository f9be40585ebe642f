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
      std::string_view subBase = path.substr(0, base.size() + route.path.size());
      if (const Handler* h = route.sub->match(path, method, subBase, methodMismatch)) return h;
      continue;
    }
    if (!route.methods.empty() &&
        std::find(route.methods.begin(), route.methods.end(), method) == route.methods.end()) {
      methodMismatch = true;
      continue;
    }
    return &route.handler;
  }
  return nullptr;
}

void Router::serve(ResponseWriter& w, const Request& r) const {
  if (r.method != "CONNECT") {
    std::string clean = canonicalPath(r.path);
    if (clean != r.path) {
      std::string location = escapePath(clean);
      if (!r.rawQuery.empty()) location.append("?").append(sanitizeQuery(r.rawQuery));
      redirect(w, location);
      return;
    }
  }
  bool methodMismatch = false;
  if (const Handler* h = match(r.path, r.method, "", methodMismatch)) {
    callHandler(*h, w, r);
    return;
  }
  if (methodMismatch) {
    w.writeHeader(405);
    return;
  }
  notFound(w, r);
}

Handler Router::handler() const& { return Router(*this).handler(); }

Handler Router::handler() && {
  auto self = std::make_shared<const Router>(std::move(*this));
  return nonBlocking([self](ResponseWriter& w, const Request& r) { self->serve(w, r); });
}

Handler stripPrefix(std::string prefix, Handler h) {
  return nonBlocking([prefix = std::move(prefix), h = std::move(h)](ResponseWriter& w, const Request& r) {
    auto cut = [&](const std::string& s) { return s.starts_with(prefix) ? s.substr(prefix.size()) : s; };
    std::string p = cut(r.path);
    std::string rp = cut(r.rawPath);
    if (p.size() < r.path.size() && (r.rawPath.empty() || rp.size() < r.rawPath.size())) {
      Request shortened = r;
      shortened.path = std::move(p);
      shortened.rawPath = std::move(rp);
      callHandler(h, w, shortened);
      return;
    }
    notFound(w, r);
  });
}

void redirect(ResponseWriter& w, std::string_view location, int status) {
  w.header().set("Location", location);
  w.writeHeader(status);
}

}  // namespace platform::http
