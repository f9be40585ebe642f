/*
 * Guesses a MIME type, either from a body's leading bytes or from a file name. For bytes,
 * signature tables are tried in a fixed order and the first hit wins. HTML and XML are looked for
 * after leading whitespace, while the other signatures must start at the very first byte. When
 * none fits, control bytes decide between plain text and opaque binary. The tables are constants
 * and no state is kept between calls.
 */
#include "platform/http/sniff.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/core/ascii.hpp"

namespace platform::http {

namespace {

// Unlike std::isspace, this leaves out the vertical tab and ignores the locale.
bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

std::string_view skipWhitespace(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && isWhitespace(static_cast<unsigned char>(d[i]))) ++i;
  // For input that is all whitespace, i equals the size and the result is an empty view.
  return d.substr(i);
}

// An HTML signature matches case-insensitively and must be followed by a
// space or '>'.
bool htmlSig(std::string_view d, std::string_view sig) {
  // The extra byte is the terminator, so data that stops right after "<html" does not match.
  if (d.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    // Only the input is upper-cased, so signatures must be stored in upper case.
    if (core::asciiUpper(d[i]) != sig[i]) return false;
  }
  unsigned char end = static_cast<unsigned char>(d[sig.size()]);
  // Without this check "<B" would also claim words such as "<button".
  return end == ' ' || end == '>';
}

// Bytes under mask equal to pattern; the pattern and mask have equal length.
bool masked(std::string_view d, std::string_view pattern, std::string_view mask) {
  if (d.size() < pattern.size()) return false;
  // A zero mask byte accepts any input byte, provided the pattern byte there is zero too.
  for (size_t i = 0; i < pattern.size(); ++i)
    if ((static_cast<unsigned char>(d[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i]))
      return false;
  return true;
}

// substr clamps to the data, so input shorter than p compares unequal instead of throwing.
bool prefix(std::string_view d, std::string_view p) { return d.substr(0, p.size()) == p; }

struct Exact {
  std::string_view sig;
  const char* type;
};

using namespace std::string_view_literals;

// The sv suffix keeps embedded zero bytes in the length; a plain C string would end at the first
// one, and an entry starting with zero would become empty and match everything. No entry is a
// prefix of another, so their order is free.
constexpr std::array kExact = {
    Exact{"%PDF-"sv, "application/pdf"},
    Exact{"%!PS-Adobe-"sv, "application/postscript"},
    Exact{"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
    Exact{"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
    Exact{"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
    Exact{"\x00\x00\x01\x00"sv, "image/x-icon"},
    Exact{"\x00\x00\x02\x00"sv, "image/x-icon"},
    Exact{"BM"sv, "image/bmp"},
    Exact{"GIF87a"sv, "image/gif"},
    Exact{"GIF89a"sv, "image/gif"},
    Exact{"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    Exact{"\xFF\xD8\xFF"sv, "image/jpeg"},
    Exact{".snd"sv, "audio/basic"},
    Exact{"OggS\x00"sv, "application/ogg"},
    Exact{"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    Exact{"ID3"sv, "audio/mpeg"},
    Exact{"\x1A\x45\xDF\xA3"sv, "video/webm"},
    Exact{"\x00\x01\x00\x00"sv, "font/ttf"},
    Exact{"OTTO"sv, "font/otf"},
    Exact{"ttcf"sv, "font/collection"},
    Exact{"wOFF"sv, "font/woff"},
    Exact{"wOF2"sv, "font/woff2"},
    Exact{"\x1F\x8B\x08"sv, "application/x-gzip"},
    Exact{"PK\x03\x04"sv, "application/zip"},
    Exact{"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    Exact{"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    Exact{"\x00\x61\x73\x6D"sv, "application/wasm"},
};

struct Masked {
  std::string_view pattern;
  std::string_view mask;
  const char* type;
};

// Bytes 4 to 7 are masked out, so the tag from byte 8 on tells the RIFF entries apart. The letter
// A is spelled \x41 because a plain A after \x00 would be read as another hex digit.
constexpr std::array kMasked = {
    Masked{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    Masked{"FORM\x00\x00\x00\x00\x41IFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    Masked{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    Masked{"RIFF\x00\x00\x00\x00\x41VI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
};

constexpr std::array kHtml = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv, "<DIV"sv,
    "<FONT"sv,          "<TABLE"sv, "<A"sv,   "<STYLE"sv,  "<TITLE"sv,  "<B"sv,  "<BODY"sv,
    "<BR"sv,            "<P"sv,    "<!--"sv,
};

// ISO BMFF: a box of type "ftyp" whose brands name mp4.
bool isMp4(std::string_view d) {
  if (d.size() < 12) return false;
  auto u = [&](size_t i) { return static_cast<unsigned char>(d[i]); };
  // The size is big-endian: bytes 00 00 00 18 give 24.
  size_t boxSize = (size_t{u(0)} << 24) | (size_t{u(1)} << 16) | (size_t{u(2)} << 8) | u(3);
  // The whole box must lie within the bytes examined, which keeps the loop's reads in bounds.
  if (d.size() < boxSize || boxSize % 4 != 0 || boxSize < 12) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  // For a size of 24 this checks the brands at 8, 16 and 20.
  for (size_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the minor version, not a brand
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape count as text, as do bytes from 0x80 up,
// so UTF-8 passes.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string detectContentType(std::string_view data) {
  std::string_view d = data.substr(0, std::min(data.size(), kSniffLen));
  std::string_view trimmed = skipWhitespace(d);
  for (auto sig : kHtml)
    if (htmlSig(trimmed, sig)) return "text/html; charset=utf-8";
  if (prefix(trimmed, "<?xml")) return "text/xml; charset=utf-8";
  for (const auto& e : kExact)
    if (prefix(d, e.sig)) return e.type;
  for (const auto& m : kMasked)
    if (masked(d, m.pattern, m.mask)) return m.type;
  if (isMp4(d)) return "video/mp4";
  // Empty data also lands here, as none_of holds for an empty range.
  if (std::none_of(d.begin(), d.end(), [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); }))
    return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string typeByExtension(std::string_view name) {
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  // The extension keeps its dot and starts at the last one, so "a.min.JS" gives ".js".
  std::string ext = core::asciiLower(name.substr(dot));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  for (const auto& [e, t] : kTypes)
    if (e == ext) return std::string(t);
  return {};
}

}  // namespace platform::http
