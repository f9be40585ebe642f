/*
 * Starts the server binary as a child process in a scratch directory and watches it from outside,
 * through its exit status, its two output files and plain HTTP requests. The constructor forks and
 * returns without waiting for the server to be ready, so a test first polls with waitForLog,
 * waitForOutput or httpGet. The waits and the destructor share exited_, which records that the
 * child has been reaped.
 */
#include "tests/support/server_process.hpp"

#include <sys/resource.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/eventually.hpp"

namespace fs = std::filesystem;

namespace kel::testing {

// Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back. The
// socket is closed before returning, so the number is not reserved for the caller.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Returns the raw reply, status line and header included. An empty optional means the connection
// was refused or failed; a server that accepts and closes without answering gives an empty string.
std::optional<std::string> httpGet(int port, const std::string& path) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return std::nullopt;
  }
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  (void)::write(s, req.data(), req.size());
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(s, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(s);
  return out;
}

// A file that cannot be opened reads as empty, which lets waitFor poll a log the child has not
// created yet.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

WorkDir::WorkDir(bool withTemplates) {
  static int counter = 0;
  // The process id separates test programs running at once, and the counter separates directories
  // within one program.
  dir = fs::temp_directory_path() / ("kel-server-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  for (const char* sub : {"templates", "static", "webroot", "internal"}) {
    if (!withTemplates && std::string_view(sub) == "templates") continue;
    fs::path src = fs::path(KEL_SOURCE_DIR) / sub;
    if (fs::exists(src)) fs::create_directory_symlink(src, dir / sub);
  }
}

// remove_all deletes the symlinks themselves and does not follow them, so the source directories
// stay intact.
WorkDir::~WorkDir() { fs::remove_all(dir); }

ServerProcess::ServerProcess(const fs::path& cwd, const std::map<std::string, std::string>& env,
                             const std::vector<std::string>& args, std::optional<unsigned> openFiles)
    : errPath_(cwd / "stderr.log"), outPath_(cwd / "stdout.log") {
  pid_ = ::fork();
  if (pid_ == 0) {
    if (openFiles) {
      // Soft and hard limit are both lowered, so an unprivileged server cannot raise its own limit
      // again.
      const rlimit limit{*openFiles, *openFiles};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
    }
    ::clearenv();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("TZ", "UTC", 1);
    if (const char* asan = std::getenv("ASAN_OPTIONS")) ::setenv("ASAN_OPTIONS", asan, 1);
    // Set after the defaults and with overwrite on, so a test can replace PATH or TZ.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    FILE* err = std::freopen(errPath_.c_str(), "w", stderr);
    FILE* out = std::freopen(outPath_.c_str(), "w", stdout);
    // Setup failures in the child end with _exit, which skips the exit handlers and stdio buffers
    // inherited from the test; the parent sees status 127.
    if (err == nullptr || out == nullptr) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(KEL_SERVER_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KEL_SERVER_BIN, argv.data());
    ::_exit(127);
  }
}

// A reaped pid may already belong to another process, so the kill is sent only while exited_ is
// false. The waitpid afterwards leaves no zombie.
ServerProcess::~ServerProcess() {
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ServerProcess::waitExit(std::chrono::seconds limit) {
  std::optional<int> status;
  eventually(
      [&] {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        exited_ = true;
        // Death by signal is reported as a shell does: SIGTERM, 15, gives 143.
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      limit);
  return status;
}

bool ServerProcess::waitFor(const fs::path& file, const std::string& text, std::chrono::seconds limit) {
  auto holds = [&] { return readFile(file).find(text) != std::string::npos; };
  bool found = false;
  // A process that has exited writes nothing more: its last words decide.
  eventually(
      [&] {
        if ((found = holds())) return true;
        int st = 0;
        if (!exited_ && ::waitpid(pid_, &st, WNOHANG) == pid_) exited_ = true;
        // The text may have been written between the first read and the exit, so the file is read
        // once more.
        if (exited_) found = holds();
        return exited_;
      },
      limit);
  return found;
}

bool ServerProcess::waitForLog(const std::string& text, std::chrono::seconds limit) {
  return waitFor(errPath_, text, limit);
}

bool ServerProcess::waitForOutput(const std::string& text, std::chrono::seconds limit) {
  return waitFor(outPath_, text, limit);
}

// Returns at once; use waitExit to see the process end.
void ServerProcess::signal(int sig) { ::kill(pid_, sig); }

}  // namespace kel::testing
