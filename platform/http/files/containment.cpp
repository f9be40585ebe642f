/*
 * Opens files below a served directory and refuses names or links that lead out of it. A request
 * first takes a Root from ServedDir, which reuses a held directory descriptor while the path still
 * names the same inode, then opens names relative to that descriptor. openat2 enforces containment
 * in the kernel; where it can't decide, the file is opened first and its real path compared with
 * the root's.
 */
#include "platform/http/files/containment.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace platform::http {

namespace {

OpenError classify(int err) {
  switch (err) {
    case ENOENT:
    // A file used as a directory, as in "a.txt/x", counts as absent.
    case ENOTDIR:
      return OpenError::NotFound;
    case EACCES:
    case EPERM:
      return OpenError::Forbidden;
    default:
      return OpenError::Other;
  }
}

// Goes from true to false once and never back. Relaxed loads are enough: a thread that sees a
// stale true just gets ENOSYS again.
std::atomic<bool> openat2Usable{true};

// The slow way, for kernels without openat2 and for absolute links: open,
// then check where the descriptor really points.
Opened openChecked(const ServedDir::Root& root, const std::string& rel) {
  Opened o;
  char* resolved = ::realpath(root.dir->c_str(), nullptr);
  if (!resolved) {
    o.err = classify(errno);
    return o;
  }
  std::string realRoot(resolved);
  std::free(resolved);
  o.fd = Fd(::openat(root.fd->get(), rel.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
  // The slash test keeps siblings out: with root "/srv/www", "/srv/www2/x" shares the prefix but
  // has '2' where '/' is needed.
  bool inside = real == realRoot || realRoot == "/" ||
                (real.starts_with(realRoot) && real.size() > realRoot.size() && real[realRoot.size()] == '/');
  if (!inside) o.err = OpenError::NotFound;
  return o;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

ServedDir::Root ServedDir::current() const {
  Root root;
  root.dir = &dir_;
  struct stat now {};
  if (::stat(dir_.c_str(), &now) != 0) {
    root.err = classify(errno);
    return root;
  }
  if (!S_ISDIR(now.st_mode)) {
    root.err = OpenError::NotFound;
    return root;
  }
  {
    std::lock_guard lock(mu_);
    if (held_ && held_->dev == now.st_dev && held_->ino == now.st_ino)
      return Root{std::shared_ptr<const Fd>(held_, &held_->fd), OpenError::None, &dir_};
  }
  auto fresh = std::make_shared<Held>();
  fresh->fd = Fd(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  // Identity is read from the opened descriptor, because the path may have come to name another
  // directory since the stat above.
  if (!fresh->fd || ::fstat(fresh->fd.get(), &st) != 0) {
    root.err = classify(errno);
    return root;
  }
  fresh->dev = st.st_dev;
  fresh->ino = st.st_ino;
  std::shared_ptr<const Held> held = std::move(fresh);
  {
    std::lock_guard lock(mu_);
    held_ = held;
  }
  return Root{std::shared_ptr<const Fd>(held, &held->fd), OpenError::None, &dir_};
}

Opened openInside(const ServedDir::Root& root, const std::string& name) {
  Opened o;
  // c_str() would end at an embedded NUL and open a shorter name than the one asked for.
  if (root.err != OpenError::None || name.find('\0') != std::string::npos) {
    o.err = root.err != OpenError::None ? root.err : OpenError::NotFound;
    return o;
  }
  // Drops the leading slash, since the name must be relative to the root descriptor: "/a/b"
  // becomes "a/b" and "/" becomes ".".
  std::string rel = name.size() > 1 ? name.substr(1) : ".";
  bool slow = !openat2Usable.load(std::memory_order_relaxed);
  if (!slow) {
    open_how how{};
    // O_NONBLOCK keeps the open of a pipe from waiting for a writer.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root.fd->get(), rel.c_str(), &how, sizeof how);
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
  if (::fstat(o.fd.get(), &o.st) != 0) o.err = OpenError::Other;
  return o;
}

}  // namespace platform::http
