/*
 * Serves files and in-memory content over HTTP, with conditional requests, byte ranges and
 * directory pages. A file request is mapped to a path, opened inside the served directory, and
 * then redirected, listed or passed on as a Source. Files and in-memory content meet in
 * serveReader, which settles every header before the first body byte and leaves the copying to
 * copyRange. The descriptor opened for a request also supplies its size and time, so the headers
 * describe the file that is read.
 */
#include "platform/http/files/file_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/path.hpp"
#include "platform/http/files/byte_ranges.hpp"
#include "platform/http/files/containment.hpp"
#include "platform/http/files/dir_listing.hpp"
#include "platform/http/http_time.hpp"
#include "platform/http/files/preconditions.hpp"
#include "platform/http/router.hpp"
#include "platform/http/sniff.hpp"
#include "platform/http/url.hpp"

namespace platform::http {

namespace {

// Reads up to n bytes at offset into buf; -1 on failure.
using ReadAt = std::function<long(char* buf, size_t n, off_t offset)>;

// What a reply's bytes come from: reads at an offset, and the file itself
// when there is one, so a writer that can hand a file to the kernel may.
struct Source {
  ReadAt readAt;
  int fd = -1;
};

// Below this a copy through the reply buffer is cheaper than a second write.
constexpr int64_t kFileWriteMin = 16 * 1024;

// Sends length bytes from start, handing the file to the writer when there is a descriptor, the
// range is long enough and the writer is a FileWriter. Otherwise it copies through a buffer of at
// most 64 KiB. A zero length succeeds without reading.
core::Status copyRange(ResponseWriter& w, const Source& src, int64_t start, int64_t length,
                       int64_t fileWriteMin = kFileWriteMin) {
  if (src.fd >= 0 && length >= fileWriteMin)
    if (auto* fw = dynamic_cast<FileWriter*>(&w)) return fw->writeFile(src.fd, start, length);
  const ReadAt& readAt = src.readAt;
  std::string buf(static_cast<size_t>(std::min<int64_t>(length, 64 * 1024)), '\0');
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
    long got = readAt(buf.data(), want, static_cast<off_t>(start));
    // Zero means the source ended early, for example a file truncated after its size was taken.
    // The length is already announced by then, so stopping is all that is left.
    if (got <= 0) return core::fail("file changed or unreadable while sending");
    if (auto s = w.write(std::string_view(buf.data(), static_cast<size_t>(got))); !s) return s;
    start += got;
    length -= got;
  }
  return {};
}

// Order matters here: preconditions come before any range work and may drop the Range header, and
// the status and length must be final before writeHeader.
void serveReader(ResponseWriter& w, const Request& r, std::string_view name, std::time_t modtime, int64_t size,
                 const Source& src) {
  const ReadAt& readAt = src.readAt;
  Header& h = w.header();
  if (modtime != 0) h.set("Last-Modified", formatHttpTime(modtime));
  auto [done, rangeHeader] = checkPreconditions(w, r, modtime);
  if (done) return;

  std::string ctype;
  // A type already set on the reply wins, then the extension, then the leading bytes. ctype is
  // kept because each part of a multipart reply repeats it.
  if (!h.has("Content-Type")) {
    ctype = typeByExtension(name);
    if (ctype.empty()) {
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
    // For a 1000-byte file, 0-799 and 200-999 total 1600 bytes, so the ranges are cleared and the
    // reply is a plain 200.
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
    // Part headers are built in full before sending, because Content-Length must count them. The
    // same strings are written later, so the count and the bytes agree.
    for (size_t i = 0; i < ranges.size(); ++i) {
      std::string head = (i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " +
                         ranges[i].contentRange(size) + "\r\nContent-Type: " + ctype + "\r\n\r\n";
      sendSize += static_cast<int64_t>(head.size()) + ranges[i].length;
      partHeads.push_back(std::move(head));
    }
    closing = "\r\n--" + boundary + "--\r\n";
    // With a 60-character boundary the closing line adds 4 + 60 + 4 = 68 bytes.
    sendSize += static_cast<int64_t>(closing.size());
    h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  h.set("Accept-Ranges", "bytes");
  if (!h.has("Content-Encoding")) h.set("Content-Length", std::to_string(sendSize));
  w.writeHeader(status);
  // HEAD leaves only here, so it gets the same status and headers as the matching GET.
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
  int64_t start = ranges.empty() ? 0 : ranges[0].start;
  (void)copyRange(w, src, start, sendSize);
}

void localRedirect(ResponseWriter& w, const Request& r, std::string_view target) {
  std::string location(target);
  if (!r.rawQuery.empty()) location.append("?").append(sanitizeQuery(r.rawQuery));
  redirect(w, location);
}

void openFailure(ResponseWriter& w, OpenError e) {
  switch (e) {
    case OpenError::NotFound: error(w, "404 page not found", 404); break;
    case OpenError::Forbidden: error(w, "403 Forbidden", 403); break;
    default: error(w, "500 Internal Server Error", 500); break;
  }
}

void serveFile(ResponseWriter& w, const Request& r, const ServedDir& dir, const std::string& upath) {
  // The directory URL serves this same file, so "/docs/index.html" is sent to "/docs/" and the
  // page keeps one address.
  if (upath.ends_with("/index.html")) {
    localRedirect(w, r, "./");
    return;
  }
  std::string name = core::cleanPath(upath);
  // One Root serves both opens below, so the index comes from the same directory tree even if the
  // path is replaced in between.
  ServedDir::Root root = dir.current();
  Opened f = openInside(root, name);
  if (f.err != OpenError::None) {
    openFailure(w, f.err);
    return;
  }
  bool isDir = S_ISDIR(f.st.st_mode);
  // Without the final slash, a browser at "/docs" would resolve the link "a.txt" to "/a.txt"
  // instead of "/docs/a.txt".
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
    std::string index = (name == "/" ? "" : name) + "/index.html";
    Opened ix = openInside(root, index);
    // Any failure to open the index, or an index that is not a regular file, falls through to the
    // listing.
    if (ix.err == OpenError::None && S_ISREG(ix.st.st_mode)) {
      // Moving swaps the descriptors, so the directory's own is closed when ix goes out of scope.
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
  // The lambda holds a bare number; f owns the descriptor and must live until serveReader returns.
  int fd = f.fd.get();
  ReadAt readAt = [fd](char* buf, size_t n, off_t offset) -> long {
    while (true) {
      // pread takes its own offset, so ranges can be read in any order without a seek.
      ssize_t got = ::pread(fd, buf, n, offset);
      if (got < 0 && errno == EINTR) continue;
      return static_cast<long>(got);
    }
  };
  serveReader(w, r, servedName, f.st.st_mtim.tv_sec, static_cast<int64_t>(f.st.st_size), Source{readAt, fd});
}

}  // namespace

// content is viewed, not copied, by the reader, so its bytes must stay valid throughout the call.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::time_t modtime,
                  std::string_view content) {
  ReadAt readAt = [content](char* buf, size_t n, off_t offset) -> long {
    if (static_cast<size_t>(offset) >= content.size()) return 0;
    size_t k = std::min(n, content.size() - static_cast<size_t>(offset));
    std::copy_n(content.data() + offset, k, buf);
    return static_cast<long>(k);
  };
  // With -1 for the descriptor, copyRange goes through the buffer.
  serveReader(w, r, name, modtime, static_cast<int64_t>(content.size()), Source{readAt, -1});
}

Handler fileServer(std::string dir) {
  // Local files only, and a writer on an event loop takes the bytes of a
  // file without waiting for the client: nothing here blocks.
  auto served = std::make_shared<const ServedDir>(std::move(dir));
  // Capturing the shared pointer lets copies of the handler use one ServedDir and its held
  // descriptor; its mutex makes it uncopyable anyway.
  return nonBlocking([served](ResponseWriter& w, const Request& r) {
    std::string upath = rootedPath(r.path);
    serveFile(w, r, *served, upath);
  });
}

}  // namespace platform::http
