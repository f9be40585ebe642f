#pragma once

#include <string>
#include <string_view>

// Slash-separated paths, taken lexically: no file system is asked. The one
// set of these helpers for every module (request paths, template names,
// template directories).
namespace platform::core {

// The shortest equivalent path: runs of slashes collapsed, "." elements
// dropped, ".." removing the element before it (at the root it stays at the
// root; an unrooted path keeps leading ".."). Empty becomes ".".
std::string cleanPath(std::string_view p);

// a and b joined by one slash and cleaned; an empty part is left out.
std::string joinPath(std::string_view a, std::string_view b);

// The last element, trailing slashes ignored: "a/b.html" -> "b.html",
// "/" -> "/", "" -> ".".
std::string baseName(std::string_view p);

// All but the last element, cleaned: "a/b.html" -> "a", "b.html" -> ".".
std::string dirName(std::string_view p);

}  // namespace platform::core
