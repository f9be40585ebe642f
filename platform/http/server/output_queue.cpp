/*
 * Sends reply bytes and file ranges to the socket in order and keeps whatever it did not take.
 * send and sendFile write directly only while nothing is queued; otherwise they add to the end,
 * and flush empties the queue from the front. Queued bytes count against the shared budget until
 * flush or drop gives them back; file ranges do not count. A failed write sets broken_ for good,
 * and send and sendFile then fail.
 */
#include "platform/http/server/output_queue.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform::http {

namespace {

// A worker's pieces are joined up to this size, so a reply made of many
// small writes costs few segments and few system calls.
constexpr size_t kJoinBelow = 64 * 1024;

// Writes what the socket takes at once: bytes written, or -1 with errno.
ssize_t sendSome(int fd, std::span<const std::string_view> parts, size_t skip, bool more) {
  // At most eight non-empty parts go in one call; bytes beyond them are missing from the returned
  // count, so the caller sees a short write.
  std::array<iovec, 8> iov;
  size_t n = 0;
  for (auto p : parts) {
    if (skip >= p.size()) {
      skip -= p.size();
      continue;
    }
    p.remove_prefix(skip);
    skip = 0;
    if (n == iov.size()) break;
    iov[n++] = iovec{const_cast<char*>(p.data()), p.size()};
  }
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = n;
  while (true) {
    ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (sent < 0 && errno == EINTR) continue;
    return sent;
  }
}

}  // namespace

void OutputQueue::append(std::string bytes) {
  if (bytes.empty()) return;
  // Joins only onto bytes that flush has not started on. The size is tested before adding, so 60
  // KiB waiting plus 10 KiB makes one segment of 70 KiB, and the next piece starts a new one.
  if (!segments_.empty() && !segments_.back().file && segments_.back().sent == 0 &&
      segments_.back().bytes.size() < kJoinBelow) {
    segments_.back().bytes += bytes;
    return;
  }
  Segment s;
  s.bytes = std::move(bytes);
  segments_.push_back(std::move(s));
}

core::Status OutputQueue::send(std::span<const std::string_view> parts, bool more) {
  if (broken_) return core::fail("http: connection has been closed");
  size_t total = 0, done = 0;
  for (auto p : parts) total += p.size();
  if (segments_.empty()) {
    ssize_t n = sendSome(fd_, parts, 0, more);
    if (n < 0 && errno != EAGAIN) {
      broken_ = true;
      return core::fail("http: write failed: the client is gone");
    }
    done = n > 0 ? static_cast<size_t>(n) : 0;
  }
  if (done == total) return {};
  if (segments_.empty() || segments_.back().file) segments_.emplace_back();
  Segment& s = segments_.back();
  // Only the unsent rest is counted. With parts of 100 and 50 bytes and 120 taken, the first is
  // skipped whole, the second loses 20, and 30 bytes are queued.
  budget_.take(total - done);
  for (auto p : parts) {
    size_t skip = std::min(done, p.size());
    done -= skip;
    s.bytes.append(p.substr(skip));
  }
  s.more = more;
  return {};
}

core::Status OutputQueue::sendFile(int fd, int64_t offset, int64_t length) {
  if (broken_) return core::fail("http: connection has been closed");
  off_t off = static_cast<off_t>(offset);
  // sendfile advances off itself, so after a partial write off and length together describe what
  // is left to queue.
  while (segments_.empty() && length > 0) {
    ssize_t n = ::sendfile(fd_, fd, &off, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      broken_ = true;
      return core::fail(n == 0 ? "http: file changed while sending" : "http: write failed: the client is gone");
    }
    length -= n;
  }
  if (length == 0) return {};
  // The handler closes its file when it returns; the queue keeps its own
  // copy, one for every part of this reply.
  if (!held_ || heldFrom_ != fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      broken_ = true;
      return core::fail("http: cannot hold the file for a slow client");
    }
    // Queued segments share this pointer, so the descriptor closes once the last of them is gone
    // and held_ has let go of it.
    held_ = HeldFile(new int(copy), [](const int* f) {
      ::close(*f);
      delete f;
    });
    heldFrom_ = fd;
  }
  Segment s;
  s.file = held_;
  s.offset = off;
  s.length = length;
  segments_.push_back(std::move(s));
  return {};
}

OutputQueue::Flushed OutputQueue::flush(bool& moved) {
  while (!segments_.empty() && !broken_) {
    Segment& s = segments_.front();
    ssize_t n;
    if (s.file) {
      off_t off = static_cast<off_t>(s.offset);
      n = ::sendfile(fd_, *s.file, &off, static_cast<size_t>(s.length));
      if (n == 0) broken_ = true;  // the file shrank under us
    } else {
      std::string_view rest = std::string_view(s.bytes).substr(s.sent);
      n = sendSome(fd_, std::span(&rest, 1), 0, s.more);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return Flushed::Blocked;
    if (n <= 0) {
      broken_ = true;
      break;
    }
    moved = true;
    bool whole;
    if (s.file) {
      s.offset += n;
      s.length -= n;
      whole = s.length == 0;
    } else {
      s.sent += static_cast<size_t>(n);
      budget_.give(static_cast<size_t>(n));
      whole = s.sent == s.bytes.size();
    }
    if (whole) segments_.pop_front();
  }
  return broken_ ? Flushed::Broken : Flushed::All;
}

void OutputQueue::drop() {
  // flush has already given back the sent bytes: a segment of 100 with 40 sent returns 60 here.
  for (const Segment& s : segments_)
    if (!s.file) budget_.give(s.bytes.size() - s.sent);
  segments_.clear();
  releaseFile();
}

// Descriptor numbers are reused, so without this a later file under the same number would be taken
// for the held one. Segments still queued keep their own reference.
void OutputQueue::releaseFile() {
  held_.reset();
  heldFrom_ = -1;
}

bool OutputQueue::holdsBudget() const {
  for (const Segment& s : segments_)
    if (!s.file && s.sent < s.bytes.size()) return true;
  return false;
}

}  // namespace platform::http
