/*
 * Decides whether a conditional request can be answered without sending the content.
 * checkPreconditions() asks one check per header; each yields a Cond, where None means the header
 * has no say and the next in precedence may speak. The entity tag is read from w.header() and the
 * date from modtime, so a caller sets the tag before asking. Once a 304 or 412 is written nothing
 * is left to send; otherwise the caller gets the Range text to honour, possibly empty.
 */
#include "platform/http/files/preconditions.hpp"

#include <functional>
#include <optional>

#include "platform/http/http_time.hpp"

namespace platform::http {

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

namespace {

// One entity tag at the front of s: the tag (with W/ and quotes) and the rest.
std::optional<std::pair<std::string_view, std::string_view>> scanETag(std::string_view s) {
  s = trimOws(s);
  size_t start = 0;
  if (s.starts_with("W/")) start = 2;
  // The size test comes first, so s[start] is read only where it exists. With W/"x" start is 2,
  // and two more characters are needed for the quotes.
  if (s.size() - start < 2 || s[start] != '"') return std::nullopt;
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return std::make_pair(s.substr(0, i + 1), s.substr(i + 1));
    if (c != 0x21 && (c < 0x23 || c == 0x7f)) return std::nullopt;
  }
  return std::nullopt;
}

// An unset tag is empty and a weak one starts with W, so neither matches strongly, even against an
// equal text.
bool etagStrongMatch(std::string_view a, std::string_view b) {
  return a == b && !a.empty() && a.front() == '"';
}

bool etagWeakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// Walks a list of entity tags ("*" included); match decides per tag.
Cond etagList(std::string_view list, const std::function<bool(std::string_view)>& match, bool starResult) {
  // starResult is the answer for a match, its opposite the answer for none. With "b" as the set
  // tag, an If-None-Match of "a", W/"b" passes over "a" and the comma, then matches weakly and
  // gives False, which is a 304 for a GET. A malformed tag ends the walk as if the list stopped
  // there.
  while (true) {
    list = trimOws(list);
    if (list.empty()) break;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return starResult ? Cond::True : Cond::False;
    auto tag = scanETag(list);
    if (!tag) break;
    if (match(tag->first)) return starResult ? Cond::True : Cond::False;
    list = tag->second;
  }
  return starResult ? Cond::False : Cond::True;
}

Cond checkIfMatch(ResponseWriter& w, const Request& r) {
  std::string im = r.header.get("If-Match");
  if (im.empty()) return Cond::None;
  std::string etag = w.header().get("Etag");
  return etagList(im, [&](std::string_view t) { return etagStrongMatch(t, etag); }, true);
}

Cond checkIfNoneMatch(ResponseWriter& w, const Request& r) {
  std::string inm = r.header.get("If-None-Match");
  if (inm.empty()) return Cond::None;
  std::string etag = w.header().get("Etag");
  return etagList(inm, [&](std::string_view t) { return etagWeakMatch(t, etag); }, false);
}

bool isGetOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

Cond checkIfUnmodifiedSince(const Request& r, std::time_t modtime) {
  std::string ius = r.header.get("If-Unmodified-Since");
  if (ius.empty() || modtime == 0) return Cond::None;
  auto t = parseHttpTime(ius);
  if (!t) return Cond::None;
  return modtime <= *t ? Cond::True : Cond::False;
}

Cond checkIfRange(ResponseWriter& w, const Request& r, std::time_t modtime) {
  if (!isGetOrHead(r)) return Cond::None;
  std::string ir = r.header.get("If-Range");
  if (ir.empty()) return Cond::None;
  // Text left behind the tag means the value is no lone tag, and it is tried as a date instead.
  if (auto tag = scanETag(ir); tag && trimOws(tag->second).empty())
    return etagStrongMatch(tag->first, w.header().get("Etag")) ? Cond::True : Cond::False;
  if (modtime == 0) return Cond::False;
  auto t = parseHttpTime(ir);
  // Equality rather than <=: a client joining parts must hold this very version, so an older or a
  // later date both cost it the range.
  return t && *t == modtime ? Cond::True : Cond::False;
}

}  // namespace

Cond checkIfModifiedSince(const Request& r, std::time_t modtime) {
  if (!isGetOrHead(r)) return Cond::None;
  std::string ims = r.header.get("If-Modified-Since");
  if (ims.empty() || modtime == 0) return Cond::None;
  auto t = parseHttpTime(ims);
  if (!t) return Cond::None;
  return modtime <= *t ? Cond::False : Cond::True;
}

void writeNotModified(ResponseWriter& w) {
  Header& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  h.del("Content-Encoding");
  if (h.has("Etag")) h.del("Last-Modified");
  w.writeHeader(304);
}

std::pair<bool, std::string> checkPreconditions(ResponseWriter& w, const Request& r, std::time_t modtime) {
  Cond ch = checkIfMatch(w, r);
  // A date header is asked only when its tag header gave None; a tag that matched is not overruled
  // by a date.
  if (ch == Cond::None) ch = checkIfUnmodifiedSince(r, modtime);
  if (ch == Cond::False) {
    w.writeHeader(412);
    return {true, {}};
  }
  switch (checkIfNoneMatch(w, r)) {
    case Cond::False:
      if (isGetOrHead(r))
        writeNotModified(w);
      else
        w.writeHeader(412);
      return {true, {}};
    case Cond::None:
      if (checkIfModifiedSince(r, modtime) == Cond::False) {
        writeNotModified(w);
        return {true, {}};
      }
      break;
    // The tag differs, so the content is new to the client and If-Modified-Since is not consulted.
    case Cond::True:
      break;
  }
  std::string range = r.header.get("Range");
  // A range in another unit than bytes is not ours to serve: the whole file
  // goes out instead.
  if (!range.empty() && (!range.starts_with("bytes=") || checkIfRange(w, r, modtime) == Cond::False))
    range.clear();
  return {false, range};
}

}  // namespace platform::http
