#pragma once

#include <string>

namespace platform::sql {

// Where the pool connects. Each setting travels on its own, never pasted into
// one connection string, so no value can change what another means.
struct Config {
  std::string host;
  std::string port;  // decimal, as the settings give it
  std::string user;
  std::string password;
  std::string schema;
};

}  // namespace platform::sql
