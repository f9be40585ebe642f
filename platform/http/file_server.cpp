/*
 * Answers requests for files below a directory, or for content in memory, with conditional
 * replies, byte ranges and directory listings. serveFile cleans the path, opens it inside the
 * root, settles redirects and index pages, and then calls dirList or serveReader. serveContent
 * enters at serveReader directly with a reader over its bytes. serveReader checks the
 * preconditions first, then fixes the type, the ranges and the length, and only then writes header
 * and body, because nothing can be changed once the status is out. An Etag or Content-Type to be
 * honoured must be in the response header before that.
 */
#include "platform/http/file_server.hpp"

#include <dirent.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "platform/core/path.hpp"
#include "platform/http/http_time.hpp"
#include "platform/http/router.hpp"
#include "platform/http/sniff.hpp"
#include "platform/http/url.hpp"

namespace platform::http {

namespace {

// Reads up to n bytes at offset into buf; -1 on failure.
using ReadAt = std::function<long(char* buf, size_t n, off_t offset)>;

// Sole owner of a descriptor, with -1 for none. Move assignment swaps, so the descriptor held
// before is closed when the source is destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// ---- conditional requests -------------------------------------------------

enum class Cond { None, True, False };

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One entity tag at the front of s: the tag (with W/ and quotes) and the rest.
std::optional<std::pair<std::string_view, std::string_view>> scanETag(std::string_view s) {
  s = trimOws(s);
  size_t start = 0;
  if (s.starts_with("W/")) start = 2;
  // After an optional W/ there must be room for two quotes, so the shortest tag is an empty quoted
  // one.
  if (s.size() - start < 2 || s[start] != '"') return std::nullopt;
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // For W/"a", "b" this returns W/"a" and leaves the comma and "b" for the next round.
    if (c == '"') return std::make_pair(s.substr(0, i + 1), s.substr(i + 1));
    // Blanks, control characters and DEL end the scan as malformed; bytes from 0x80 up are
    // accepted.
    if (c != 0x21 && (c < 0x23 || c == 0x7f)) return std::nullopt;
  }
  return std::nullopt;
}

// A tag marked W/ fails here even against an identical one, because weak tags do not promise equal
// bytes.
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
  // starResult is what a hit means to the caller: True for If-Match, False for If-None-Match.
  // Reaching the end without a hit gives the opposite. A malformed tag ends the walk, so only the
  // tags before it count.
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
  // The handler's own Etag is the one compared. Without one no listed tag can match, though "*"
  // still does.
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
  // A modtime of 0 stands for unknown, and a date that cannot be parsed is ignored; either way the
  // condition is treated as not sent.
  if (ius.empty() || modtime == 0) return Cond::None;
  auto t = parseHttpTime(ius);
  if (!t) return Cond::None;
  return modtime <= *t ? Cond::True : Cond::False;
}

Cond checkIfModifiedSince(const Request& r, std::time_t modtime) {
  if (!isGetOrHead(r)) return Cond::None;
  std::string ims = r.header.get("If-Modified-Since");
  if (ims.empty() || modtime == 0) return Cond::None;
  auto t = parseHttpTime(ims);
  if (!t) return Cond::None;
  // An equal time counts as unmodified: the client's date is normally the Last-Modified it was
  // sent, in whole seconds.
  return modtime <= *t ? Cond::False : Cond::True;
}

Cond checkIfRange(ResponseWriter& w, const Request& r, std::time_t modtime) {
  if (!isGetOrHead(r)) return Cond::None;
  std::string ir = r.header.get("If-Range");
  if (ir.empty()) return Cond::None;
  // The value is taken as a tag only when nothing but blanks follows it; otherwise it is tried as
  // a date.
  if (auto tag = scanETag(ir); tag && trimOws(tag->second).empty())
    return etagStrongMatch(tag->first, w.header().get("Etag")) ? Cond::True : Cond::False;
  if (modtime == 0) return Cond::False;
  auto t = parseHttpTime(ir);
  // The date must be equal, not merely later, since a part of one version must not be joined to a
  // part of another. False makes the caller send the whole file.
  return t && *t == modtime ? Cond::True : Cond::False;
}

void writeNotModified(ResponseWriter& w) {
  Header& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  h.del("Content-Encoding");
  // The tag identifies the version more exactly than a date in seconds, so the date is dropped
  // when both are there.
  if (h.has("Etag")) h.del("Last-Modified");
  w.writeHeader(304);
}

// Whether the reply is settled, and else the Range header still in force.
std::pair<bool, std::string> checkPreconditions(ResponseWriter& w, const Request& r, std::time_t modtime) {
  // Tags take precedence over dates in both pairs: If-Unmodified-Since is looked at only without
  // If-Match, and If-Modified-Since only without If-None-Match.
  Cond ch = checkIfMatch(w, r);
  if (ch == Cond::None) ch = checkIfUnmodifiedSince(r, modtime);
  if (ch == Cond::False) {
    w.writeHeader(412);
    return {true, {}};
  }
  switch (checkIfNoneMatch(w, r)) {
    case Cond::False:
      // A reader already has this version and gets 304; for other methods the match means the
      // request must not be carried out, hence 412.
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

// ---- byte ranges ------------------------------------------------------------

struct ByteRange {
  int64_t start;
  int64_t length;
  // Both positions are inclusive: start 0 and length 500 of 1234 bytes give "bytes 0-499/1234".
  std::string contentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

// More ranges than this are not worth a multipart reply; the whole file is
// sent instead, which a client must accept.
constexpr size_t kMaxRanges = 100;

enum class RangeError { None, Invalid, NoOverlap };

std::optional<int64_t> parseInt(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole string; trailing text, overflow and negative values yield
  // nothing.
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// A last-byte position only clamps the range, so any run of digits will do,
// however far beyond the file (or 2^63) it points.
std::optional<int64_t> parseLastPos(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // The digits are already checked, so parseInt can fail only by overflow, and the largest value
  // stands in for the position.
  return parseInt(s).value_or(INT64_MAX);
}

// Appends the satisfiable ranges to out in request order. For a size of 1000,
// "bytes=0-99,-50,2000-" gives start 0 with length 100 and start 950 with length 50; the third
// lies beyond the end and is dropped. None with an empty out means the whole file is to be sent.
RangeError parseRange(std::string_view s, int64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view kUnit = "bytes=";
  if (!s.starts_with(kUnit)) return RangeError::Invalid;
  s.remove_prefix(kUnit.size());
  bool noOverlap = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = trimOws(s.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeError::Invalid;
      std::string_view first = trimOws(ra.substr(0, dash)), last = trimOws(ra.substr(dash + 1));
      ByteRange br{};
      if (first.empty()) {
        auto n = parseInt(last);
        if (!n) return RangeError::Invalid;
        // A zero-length suffix selects nothing.
        if (*n == 0 || size == 0) {
          noOverlap = true;
        } else {
          // A suffix longer than the file is cut to it: "-5000" of 1000 bytes gives start 0 and
          // length 1000.
          br.start = size - std::min(*n, size);
          br.length = size - br.start;
          out.push_back(br);
        }
      } else {
        auto a = parseInt(first);
        if (!a) return RangeError::Invalid;
        if (*a >= size) {
          noOverlap = true;
        } else {
          br.start = *a;
          if (last.empty()) {
            br.length = size - br.start;
          } else {
            auto b = parseLastPos(last);
            if (!b || *a > *b) return RangeError::Invalid;
            // For "900-5000" of 1000 bytes the end is clamped to 999, and 999 - 900 + 1 gives 100
            // bytes.
            br.length = std::min(*b, size - 1) - br.start + 1;
          }
          out.push_back(br);
        }
      }
      if (out.size() > kMaxRanges) {
        out.clear();
        return RangeError::None;
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // An unsatisfiable range is an error only if no other range can be served.
  if (noOverlap && out.empty()) return RangeError::NoOverlap;
  return RangeError::None;
}

std::string randomBoundary() {
  // Each thread has its own generator, so concurrent replies need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string b(60, '0');
  for (char& c : b) c = kHexDigits[rng() & 15];
  return b;
}

// ---- sending ----------------------------------------------------------------

// What a reply's bytes come from: reads at an offset, and the file itself
// when there is one, so a writer that can hand a file to the kernel may.
struct Source {
  ReadAt readAt;
  int fd = -1;
};

// Below this a copy through the reply buffer is cheaper than a second write.
constexpr int64_t kFileWriteMin = 16 * 1024;

core::Status copyRange(ResponseWriter& w, const Source& src, int64_t start, int64_t length,
                       int64_t fileWriteMin = kFileWriteMin) {
  // Large ranges go to the writer as descriptor and position when it can take files. Memory
  // content has no descriptor and goes through the copy loop below.
  if (src.fd >= 0 && length >= fileWriteMin)
    if (auto* fw = dynamic_cast<FileWriter*>(&w)) return fw->writeFile(src.fd, start, length);
  const ReadAt& readAt = src.readAt;
  std::string buf(static_cast<size_t>(std::min<int64_t>(length, 64 * 1024)), '\0');
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
    long got = readAt(buf.data(), want, static_cast<off_t>(start));
    // Reading nothing before length is used up means the file became shorter. The length has been
    // announced by then, so the caller can only stop.
    if (got <= 0) return core::fail("file changed or unreadable while sending");
    if (auto s = w.write(std::string_view(buf.data(), static_cast<size_t>(got))); !s) return s;
    start += got;
    length -= got;
  }
  return {};
}

void serveReader(ResponseWriter& w, const Request& r, std::string_view name, std::time_t modtime, int64_t size,
                 const Source& src) {
  const ReadAt& readAt = src.readAt;
  Header& h = w.header();
  // Set before the preconditions, because a 304 may have to carry it.
  if (modtime != 0) h.set("Last-Modified", formatHttpTime(modtime));
  auto [done, rangeHeader] = checkPreconditions(w, r, modtime);
  if (done) return;

  std::string ctype;
  if (!h.has("Content-Type")) {
    ctype = typeByExtension(name);
    if (ctype.empty()) {
      // Sniffing reads only the first bytes, and nothing at all of an empty file. A failed read
      // can still become a clean 500, as no header has been written.
      std::string head(static_cast<size_t>(std::min<int64_t>(size, kSniffLen)), '\0');
      long got = head.empty() ? 0 : readAt(head.data(), head.size(), 0);
      if (got < 0) {
        error(w, "seeker can't seek", 500);
        return;
      }
      head.resize(static_cast<size_t>(got));
      ctype = detectContentType(head);
    }
    h.set("Content-Type", ctype);
  } else {
    ctype = h.get("Content-Type");
  }

  std::vector<ByteRange> ranges;
  if (!rangeHeader.empty()) {
    switch (parseRange(rangeHeader, size, ranges)) {
      case RangeError::Invalid:
        error(w, "invalid range", 416);
        return;
      case RangeError::NoOverlap:
        // The star form tells the client the real size, so it can ask again with a range that
        // fits.
        h.set("Content-Range", "bytes */" + std::to_string(size));
        error(w, "invalid range: failed to overlap", 416);
        return;
      case RangeError::None:
        break;
    }
    // Ranges that together ask for more than the file (overlaps in bulk) get
    // the plain file instead of an amplified reply.
    int64_t total = 0;
    for (const auto& br : ranges) total += br.length;
    // For 1000 bytes, "0-999,0-999" adds up to 2000 and gets the whole file with status 200.
    if (total > size) ranges.clear();
  }

  int status = 200;
  int64_t sendSize = size;
  std::vector<std::string> partHeads;
  std::string boundary, closing;
  if (ranges.size() == 1) {
    h.set("Content-Range", ranges[0].contentRange(size));
    status = 206;
    sendSize = ranges[0].length;
  } else if (ranges.size() > 1) {
    status = 206;
    boundary = randomBoundary();
    sendSize = 0;
    // The part heads are built before anything is sent because Content-Length must count them, the
    // ranges and the closing line exactly. What is written later has to be these same strings.
    for (size_t i = 0; i < ranges.size(); ++i) {
      // Only the later parts begin with a line break, which ends the data of the part before.
      std::string head = (i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " +
                         ranges[i].contentRange(size) + "\r\nContent-Type: " + ctype + "\r\n\r\n";
      sendSize += static_cast<int64_t>(head.size()) + ranges[i].length;
      partHeads.push_back(std::move(head));
    }
    closing = "\r\n--" + boundary + "--\r\n";
    sendSize += static_cast<int64_t>(closing.size());
    h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  h.set("Accept-Ranges", "bytes");
  if (!h.has("Content-Encoding")) h.set("Content-Length", std::to_string(sendSize));
  w.writeHeader(status);
  // HEAD stops here, after the same header a GET would get.
  if (r.method == "HEAD") return;

  if (ranges.size() > 1) {
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (!w.write(partHeads[i])) return;
      // Every part from the file itself: a writer that queues for a slow
      // client then holds descriptors, not up to a hundred copies.
      if (!copyRange(w, src, ranges[i].start, ranges[i].length, 1)) return;
    }
    (void)w.write(closing);
    return;
  }
  // sendSize is the whole file or the length of the single range, so one copy serves both cases.
  int64_t start = ranges.empty() ? 0 : ranges[0].start;
  (void)copyRange(w, src, start, sendSize);
}

// ---- the directory ----------------------------------------------------------

void localRedirect(ResponseWriter& w, const Request& r, std::string_view target) {
  std::string location(target);
  // The query is carried over, so a redirect that only corrects the path does not lose it.
  if (!r.rawQuery.empty()) location.append("?").append(sanitizeQuery(r.rawQuery));
  redirect(w, location);
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Quotes are escaped as well because the result is also placed inside a quoted attribute.
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

enum class OpenError { None, NotFound, Forbidden, Other };

OpenError classify(int err) {
  switch (err) {
    case ENOENT:
    // A path that goes on below a plain file names nothing, so it is reported like a missing one.
    case ENOTDIR:
      return OpenError::NotFound;
    case EACCES:
    case EPERM:
      return OpenError::Forbidden;
    default:
      return OpenError::Other;
  }
}

struct Opened {
  Fd fd;
  struct stat st {};
  OpenError err = OpenError::None;
};

// The served directory, opened once per request so that a directory created,
// replaced or renamed meanwhile is seen at once.
struct Root {
  std::string dir;
  Fd fd;
  OpenError err = OpenError::None;

  explicit Root(std::string d) : dir(std::move(d)) {
    // The descriptor serves only as the starting point for opening names below it. A failure is
    // kept in err and reported by openInside.
    fd = Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) err = classify(errno);
  }
};

// Shared by all requests and cleared for good at the first ENOSYS. Relaxed access is enough: a
// thread that sees the old value merely makes one more failing call.
std::atomic<bool> openat2Usable{true};

// The slow way, for kernels without openat2 and for absolute links: open,
// then check where the descriptor really points.
Opened openChecked(const Root& root, const std::string& rel) {
  Opened o;
  char* resolved = ::realpath(root.dir.c_str(), nullptr);
  if (!resolved) {
    o.err = classify(errno);
    return o;
  }
  std::string realRoot(resolved);
  std::free(resolved);
  // O_NONBLOCK keeps the open of a pipe from waiting for its other end; serveFile refuses such
  // files afterwards.
  o.fd = Fd(::openat(root.fd.get(), rel.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!o.fd) {
    o.err = classify(errno);
    return o;
  }
  char link[PATH_MAX + 1];
  std::string proc = "/proc/self/fd/" + std::to_string(o.fd.get());
  ssize_t n = ::readlink(proc.c_str(), link, PATH_MAX);
  if (n < 0) {
    o.err = OpenError::Other;
    return o;
  }
  std::string_view real(link, static_cast<size_t>(n));
  // For a root of /srv/www, /srv/www/a is inside but /srv/www2/a is not, which is why the
  // character after the prefix must be a slash. A root of "/" needs its own test, since its slash
  // is already part of the prefix.
  bool inside = real == realRoot || realRoot == "/" ||
                (real.starts_with(realRoot) && real.size() > realRoot.size() && real[realRoot.size()] == '/');
  if (!inside) o.err = OpenError::NotFound;
  return o;
}

// Opens name (a cleaned rooted path) below root. The kernel refuses any
// resolution that would leave root, links included; a link out counts as
// absent.
Opened openInside(const Root& root, const std::string& name) {
  Opened o;
  // A NUL would cut the name short at c_str(), and another file than the one named would be
  // opened.
  if (root.err != OpenError::None || name.find('\0') != std::string::npos) {
    o.err = root.err != OpenError::None ? root.err : OpenError::NotFound;
    return o;
  }
  // The leading slash has to go, because an absolute path is not resolved below the descriptor;
  // the root itself becomes ".".
  std::string rel = name.size() > 1 ? name.substr(1) : ".";
  bool slow = !openat2Usable.load(std::memory_order_relaxed);
  if (!slow) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root.fd.get(), rel.c_str(), &how, sizeof how);
    if (fd >= 0) {
      o.fd = Fd(static_cast<int>(fd));
    } else if (errno == ENOSYS || errno == EPERM) {
      // Not offered here (old kernel or a sandbox filter).
      if (errno == ENOSYS) openat2Usable = false;
      slow = true;
    } else if (errno == EXDEV) {
      // An absolute link: it may still land inside root.
      slow = true;
    } else {
      o.err = classify(errno);
      return o;
    }
  }
  if (slow) {
    o = openChecked(root, rel);
    if (o.err != OpenError::None) return o;
  }
  // Asking the open descriptor rather than the path ties type, size and time to the very file that
  // will be read.
  if (::fstat(o.fd.get(), &o.st) != 0) o.err = OpenError::Other;
  return o;
}

void openFailure(ResponseWriter& w, OpenError e) {
  switch (e) {
    case OpenError::NotFound: error(w, "404 page not found", 404); break;
    case OpenError::Forbidden: error(w, "403 Forbidden", 403); break;
    default: error(w, "500 Internal Server Error", 500); break;
  }
}

void dirList(ResponseWriter& w, const Request& r, int dirFd, std::time_t modtime) {
  if (checkIfModifiedSince(r, modtime) == Cond::False) {
    writeNotModified(w);
    return;
  }
  if (modtime != 0) w.header().set("Last-Modified", formatHttpTime(modtime));
  // closedir closes the descriptor it was given, so it gets a copy and the caller's stays valid
  // for fstatat and its owner.
  int copy = ::dup(dirFd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) ::close(copy);
    error(w, "Error reading directory", 500);
    return;
  }
  // Sorted by the bare name; the slash that marks a directory comes after.
  std::vector<std::pair<std::string, bool>> entries;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not report the type while listing. Links are not followed here, so a
    // link to a directory is listed without a slash.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::move(n), isDir);
  }
  bool failed = errno != 0;
  ::closedir(dir);
  if (failed) {
    error(w, "Error reading directory", 500);
    return;
  }
  std::sort(entries.begin(), entries.end());
  std::string page = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& [bare, isDir] : entries) {
    std::string n = isDir ? bare + "/" : bare;
    // The name is escaped for the URL first and for HTML second, since the browser undoes them in
    // the opposite order.
    page += "<a href=\"" + htmlEscape(relativeRef(escapePath(n))) + "\">" + htmlEscape(n) + "</a>\n";
  }
  page += "</pre>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  (void)w.write(page);
}

void serveFile(ResponseWriter& w, const Request& r, const std::string& dir, const std::string& upath) {
  // "/docs/index.html" is sent to "./", which is "/docs/", so an index page has one address. This
  // happens before any file is opened.
  if (upath.ends_with("/index.html")) {
    localRedirect(w, r, "./");
    return;
  }
  std::string name = core::cleanPath(upath);
  Root root(dir);
  Opened f = openInside(root, name);
  if (f.err != OpenError::None) {
    openFailure(w, f.err);
    return;
  }
  bool isDir = S_ISDIR(f.st.st_mode);
  // The checks use upath because the trailing slash matters here. "/docs" is sent to "docs/", so
  // that relative links in the page resolve below the directory.
  if (isDir && !upath.ends_with('/')) {
    localRedirect(w, r, relativeRef(escapePath(core::baseName(upath) + "/")));
    return;
  }
  if (!isDir && upath.ends_with('/')) {
    // Relative to ".../name/", the file itself is "../name".
    localRedirect(w, r, "../" + escapePath(core::baseName(upath)));
    return;
  }
  std::string servedName = name;
  if (isDir) {
    // For the root the name is left out, giving "/index.html" rather than "//index.html".
    std::string index = (name == "/" ? "" : name) + "/index.html";
    Opened ix = openInside(root, index);
    // A missing, unreadable or non-regular index is no error; the directory is listed instead.
    if (ix.err == OpenError::None && S_ISREG(ix.st.st_mode)) {
      // The swap leaves the directory's descriptor in ix, which closes it at the end of this
      // block, so f.fd must be read only after this point.
      f = std::move(ix);
      isDir = false;
      servedName = index;
    }
  }
  if (isDir) {
    dirList(w, r, f.fd.get(), f.st.st_mtim.tv_sec);
    return;
  }
  if (!S_ISREG(f.st.st_mode)) {
    // Devices and pipes would block or never end.
    error(w, "403 Forbidden", 403);
    return;
  }
  int fd = f.fd.get();
  // The lambda holds only the number; f owns the descriptor and outlives the serveReader call.
  // pread takes its own offset, so sniffing and ranges do not disturb each other.
  ReadAt readAt = [fd](char* buf, size_t n, off_t offset) -> long {
    while (true) {
      ssize_t got = ::pread(fd, buf, n, offset);
      if (got < 0 && errno == EINTR) continue;
      return static_cast<long>(got);
    }
  };
  serveReader(w, r, servedName, f.st.st_mtim.tv_sec, static_cast<int64_t>(f.st.st_size), Source{readAt, fd});
}

}  // namespace

void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::time_t modtime,
                  std::string_view content) {
  ReadAt readAt = [content](char* buf, size_t n, off_t offset) -> long {
    // At or past the end this returns 0, like a read at the end of a file, and keeps the
    // subtraction below from wrapping.
    if (static_cast<size_t>(offset) >= content.size()) return 0;
    size_t k = std::min(n, content.size() - static_cast<size_t>(offset));
    std::copy_n(content.data() + offset, k, buf);
    return static_cast<long>(k);
  };
  serveReader(w, r, name, modtime, static_cast<int64_t>(content.size()), Source{readAt, -1});
}

// The directory is not opened here but for each request, so it may be missing when the handler is
// made.
Handler fileServer(std::string dir) {
  // Local files only, and a writer on an event loop takes the bytes of a
  // file without waiting for the client: nothing here blocks.
  return nonBlocking([dir = std::move(dir)](ResponseWriter& w, const Request& r) {
    std::string upath = rootedPath(r.path);
    serveFile(w, r, dir, upath);
  });
}

}  // namespace platform::http
