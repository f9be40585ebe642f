#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// Decodes %XX escapes ('+' stays as it is, as in a path); nothing when an
// escape is malformed.
std::optional<std::string> pathUnescape(std::string_view s);

// The standard encoding of a decoded path: unreserved bytes and the
// sub-delimiters a path may carry stay, everything else becomes %XX.
std::string escapePath(std::string_view path);

// A query as it may go back out in a Location: bytes that may not stand in a
// header or a URL are escaped, escapes already present are kept.
std::string sanitizeQuery(std::string_view rawQuery);

// A relative reference that cannot be mistaken for a scheme ("a:b" -> "./a:b").
std::string relativeRef(std::string_view escapedPath);

// p with a "/" in front unless it has one.
std::string rootedPath(std::string_view p);

// The router's canonical form: rooted, cleaned, a trailing slash kept where
// the request had one; an empty path counts as "/".
std::string canonicalPath(std::string_view p);
// Whether p == canonicalPath(p), without building it.
bool isCanonicalPath(std::string_view p);

}  // namespace platform::http
