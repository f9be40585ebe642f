#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kel::testing {

// A directory removed with everything in it when the value goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A throw-away CA and a server certificate for localhost and 127.0.0.1.
struct TestCA {
  TestCA();
  TempDir dir;
  std::string caFile() const { return (dir.path() / "ca.pem").string(); }
  std::string certFile() const { return (dir.path() / "server.pem").string(); }
  std::string keyFile() const { return (dir.path() / "server.key").string(); }
};

// A message as the real server received it.
struct ReceivedMessage {
  std::string from;
  std::string options;  // MAIL FROM parameters, blank separated
  bool tls = false;
  std::string authUser;
  std::vector<std::string> recipients;
  std::string data;  // as sent, dot-unstuffed by the server
};

struct SmtpServerOptions {
  std::string host = "127.0.0.1";
  const TestCA* tls = nullptr;  // offer STARTTLS with this CA's server certificate
  std::string auth;             // "user:password": AUTH offered and required
  std::vector<std::string> rejectRecipients;
  bool rejectData = false;
  bool pipelining = false;  // announce PIPELINING
};

// The aiosmtpd server of tests/support/smtp/smtp_server.py in a child process.
class SmtpServer {
 public:
  explicit SmtpServer(SmtpServerOptions options = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int port() const { return port_; }
  std::vector<ReceivedMessage> messages() const;
  // The AUTH and MAIL commands that reached the server, one line each.
  std::vector<std::string> events() const;

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace kel::testing
