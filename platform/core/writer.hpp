#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace platform::core {

// An output stream that takes bytes in order: an HTTP response body, a buffer.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status write(std::string_view bytes) = 0;
};

class StringWriter final : public Writer {
 public:
  Status write(std::string_view bytes) override {
    buffer_.append(bytes);
    return {};
  }
  const std::string& str() const { return buffer_; }
  std::string take() { return std::move(buffer_); }

 private:
  std::string buffer_;
};

}  // namespace platform::core
