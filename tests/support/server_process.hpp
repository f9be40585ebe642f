#pragma once

// The real server binary as a child process, in a working directory that
// looks like the repository root, and a plain HTTP client for it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kel::testing {

int freePort();

// Sends one GET and returns the whole reply, or nothing when the port is closed.
std::optional<std::string> httpGet(int port, const std::string& path);

std::string readFile(const std::filesystem::path& p);

// A fresh directory with the run-time folders linked in from the source tree
// (templates, static, webroot, internal); removed again at the end.
struct WorkDir {
  std::filesystem::path dir;
  explicit WorkDir(bool withTemplates = true);
  ~WorkDir();
};

// Runs the server in `cwd` with only PATH, TZ=UTC, the sanitizer options and
// `env` set; standard error and output go to stderr.log and stdout.log there.
class ServerProcess {
 public:
  // `openFiles`: the descriptor limit (soft and hard alike) the process
  // starts with, as a service manager would set it; the test's own otherwise.
  ServerProcess(const std::filesystem::path& cwd, const std::map<std::string, std::string>& env,
                const std::vector<std::string>& args = {}, std::optional<unsigned> openFiles = std::nullopt);
  ~ServerProcess();

  // The exit status (128 + signal when killed), or nothing if the process is
  // still running after `limit` (a guard against a hang, not a timing check).
  std::optional<int> waitExit(std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits until standard error holds `text`; false on exit or after `limit`.
  bool waitForLog(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
  // The same for standard output.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
  void signal(int sig);

  std::string log() const { return readFile(errPath_); }
  std::string output() const { return readFile(outPath_); }
  pid_t pid() const { return pid_; }

 private:
  bool waitFor(const std::filesystem::path& file, const std::string& text, std::chrono::seconds limit);
  pid_t pid_ = -1;
  bool exited_ = false;
  std::filesystem::path errPath_;
  std::filesystem::path outPath_;
};

}  // namespace kel::testing
