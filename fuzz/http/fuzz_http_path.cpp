// Any request target: it is refused or yields a path whose canonical form is
// stable, rooted, free of dot segments and slash runs, and whose encoding
// decodes back to it and carries no byte that could end a header or start a
// foreign URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/http_time.hpp"
#include "platform/http/request.hpp"
#include "platform/http/sniff.hpp"
#include "platform/http/url.hpp"

using namespace platform::http;

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)detectContentType(in);
  if (auto t = parseHttpTime(in)) check(parseHttpTime(formatHttpTime(*t)) == t);

  Request r;
  if (!parseTarget(r, in)) return 0;
  std::string clean = canonicalPath(r.path);
  check(!clean.empty() && clean.front() == '/');
  check(canonicalPath(clean) == clean);
  check(clean.find("//") == std::string::npos);
  check(clean.find("/../") == std::string::npos && !clean.ends_with("/.."));
  check(clean.find("/./") == std::string::npos && !clean.ends_with("/."));

  std::string location = escapePath(clean);
  if (!r.rawQuery.empty()) location += "?" + sanitizeQuery(r.rawQuery);
  check(location.find_first_of("\r\n\\ \"<>") == std::string::npos);
  check(!location.starts_with("//"));
  for (unsigned char c : location) check(c > 0x20 && c < 0x7f);
  auto back = pathUnescape(escapePath(clean));
  check(back && *back == clean);
  return 0;
}
