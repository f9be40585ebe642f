#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform::http {

// An open descriptor, closed with its owner.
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
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

enum class OpenError { None, NotFound, Forbidden, Other };

// The directory a file server serves, as its path names it at the moment
// of each request: a directory created, replaced or renamed meanwhile is seen
// at once. Rather than opening it for every request, the descriptor is held
// and checked against the path (same device and inode), and opened afresh
// only when the path names another directory.
class ServedDir {
 public:
  struct Root {
    std::shared_ptr<const Fd> fd;
    OpenError err = OpenError::None;
    const std::string* dir = nullptr;  // the path, for the slow check
  };

  explicit ServedDir(std::string dir) : dir_(std::move(dir)) {}
  Root current() const;

 private:
  struct Held {
    Fd fd;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::string dir_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const Held> held_;
};

struct Opened {
  Fd fd;
  struct stat st {};
  OpenError err = OpenError::None;
};

// Opens name (a cleaned rooted path) below root. The kernel refuses any
// resolution that would leave root, links included; a link out counts as
// absent.
Opened openInside(const ServedDir::Root& root, const std::string& name);

}  // namespace platform::http
