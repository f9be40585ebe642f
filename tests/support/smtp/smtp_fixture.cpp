/*
 * Runs a Python SMTP server as a child process and reads back what it recorded, with scratch
 * directories and certificates to go with it. The child takes its settings as arguments, reports
 * its port through a pipe, and leaves messages and events as files in a temporary directory. The
 * accessors parse those files afresh on each call, so a result is a snapshot of what had been
 * written by then.
 */
#include "tests/support/smtp/smtp_fixture.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kel::testing {

namespace fs = std::filesystem;

namespace {

const std::string kSupportDir = std::string(KEL_SOURCE_DIR) + "/tests/support/smtp/";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so afterwards tmpl holds the name of the directory it made.
  std::string tmpl = (fs::temp_directory_path() / "kel-mail-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

TestCA::TestCA() {
  std::string cmd = "bash '" + kSupportDir + "make_ca.sh' '" + dir.path().string() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making the test CA failed: " + cmd);
}

SmtpServer::SmtpServer(SmtpServerOptions options) {
  std::vector<std::string> args = {"/usr/bin/python3", kSupportDir + "smtp_server.py", "--host", options.host,
                                   "--dir", dir_.path().string()};
  if (options.tls != nullptr) {
    args.insert(args.end(), {"--tls-cert", options.tls->certFile(), "--tls-key", options.tls->keyFile()});
  }
  if (!options.auth.empty()) args.insert(args.end(), {"--auth", options.auth});
  for (const auto& r : options.rejectRecipients) args.insert(args.end(), {"--reject-rcpt", r});
  if (options.rejectData) args.push_back("--reject-data");
  if (options.pipelining) args.push_back("--pipelining");

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end. The parent must close its own copy after
  // the spawn, or the read loop below would never see end of file from a dead child.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error("cannot start the SMTP test server");
  }
  // The server announces its port once it listens; a dead server closes the pipe.
  std::string line;
  char c;
  while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(pipeFds[0]);
  // The destructor does not run for a constructor that throws, so the child has to be killed and
  // reaped here. A good line such as "PORT 40123" yields 40123 from position 5 on.
  if (line.rfind("PORT ", 0) != 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the SMTP test server did not start: " + line);
  }
  port_ = std::stoi(line.substr(5));
}

// Waiting for the child to exit also means it is gone before dir_, destroyed after this body,
// removes its files.
SmtpServer::~SmtpServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<ReceivedMessage> SmtpServer::messages() const {
  std::vector<std::pair<int, fs::path>> files;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("msg-", 0) == 0 && name.ends_with(".txt")) {
      files.emplace_back(std::stoi(name.substr(4)), entry.path());
    }
  }
  // Sorting by the parsed number puts msg-10 after msg-9, which sorting by name would not.
  std::sort(files.begin(), files.end());
  std::vector<ReceivedMessage> out;
  for (const auto& [n, path] : files) {
    std::string text = readFile(path);
    auto split = text.find("\n\n");
    ReceivedMessage m;
    m.data = text.substr(split + 2);
    std::istringstream head(text.substr(0, split));
    // The head holds "key: value" lines up to the first blank line. A repeated rcpt adds a
    // recipient, while other repeated keys keep the last value.
    for (std::string line; std::getline(head, line);) {
      auto colon = line.find(": ");
      std::string key = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
      if (key == "from") m.from = value;
      else if (key == "options") m.options = value;
      else if (key == "tls") m.tls = value == "yes";
      else if (key == "auth") m.authUser = value;
      else if (key == "rcpt") m.recipients.push_back(value);
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> SmtpServer::events() const {
  std::vector<std::string> out;
  // A log that cannot be opened reads as empty text and so gives no events.
  std::istringstream in(readFile(dir_.path() / "events.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace kel::testing
