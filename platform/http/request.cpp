/*
 * Splits a request target into its decoded path, the path as sent and the query, and gives back
 * the encoded path on demand.
 */
#include "platform/http/request.hpp"

#include "platform/http/url.hpp"

namespace platform::http {

std::string Request::escapedPath() const { return rawPath.empty() ? escapePath(path) : rawPath; }

bool parseTarget(Request& r, std::string_view target) {
  // Stored before the checks, so a false return leaves target filled but path, rawPath and
  // rawQuery untouched.
  r.target = std::string(target);
  std::string_view rest = target;
  std::string rooted;
  if (rest.empty()) return false;
  if (rest.front() != '/') {
    // Absolute form, as proxies send it: the authority is not ours to use.
    auto scheme = rest.find("://");
    // Targets such as "*" or "host:443" end here.
    if (scheme == std::string_view::npos) return false;
    std::string_view s = rest.substr(0, scheme);
    if (!equalFold(s, "http") && !equalFold(s, "https")) return false;
    rest = rest.substr(scheme + 3);
    auto slash = rest.find_first_of("/?");
    std::string_view after = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (after.empty() || after.front() == '?') {
      rooted = rootedPath(after);
      // rest now views rooted, which is declared at function level so that it outlives this block.
      rest = rooted;
    } else {
      rest = after;
    }
  }
  std::string_view rawPath = rest, rawQuery;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    rawQuery = rest.substr(q + 1);
  }
  if (auto hash = rawQuery.find('#'); hash != std::string_view::npos) rawQuery = rawQuery.substr(0, hash);
  if (auto hash = rawPath.find('#'); hash != std::string_view::npos) return false;
  auto decoded = pathUnescape(rawPath);
  if (!decoded) return false;
  r.path = std::move(*decoded);
  // The sent form is kept only when encoding the decoded path gives another text, so escapedPath()
  // returns what was sent either way.
  r.rawPath = escapePath(r.path) == rawPath ? std::string() : std::string(rawPath);
  r.rawQuery = std::string(rawQuery);
  return true;
}

}  // namespace platform::http
