// Any Range and conditional headers against a small body: a reply is always
// complete and consistent (a 206 carries only bytes of the body, never more
// than asked), and nothing crashes or allocates without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/files/file_server.hpp"

using namespace platform::http;

namespace {

class Recorder final : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  platform::core::Status write(std::string_view bytes) override {
    if (status_ == 0) status_ = 200;
    body_.append(bytes);
    return {};
  }
  Header header_;
  int status_ = 0;
  std::string body_;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Fields split at NUL: Range, If-Range, If-Match, If-None-Match,
  // If-Modified-Since, If-Unmodified-Since, the body.
  std::string_view parts[7];
  for (auto& p : parts) {
    size_t z = in.find('\0');
    p = in.substr(0, z);
    in = z == std::string_view::npos ? std::string_view() : in.substr(z + 1);
  }
  static const char* names[] = {"Range", "If-Range", "If-Match", "If-None-Match", "If-Modified-Since",
                                "If-Unmodified-Since"};
  Request r;
  r.method = "GET";
  for (int i = 0; i < 6; ++i)
    if (!parts[i].empty()) r.header.set(names[i], parts[i]);
  std::string body(parts[6]);
  Recorder w;
  w.header().set("Etag", "\"v1\"");
  serveContent(w, r, "f", 1700000000, body);
  check(w.status_ == 200 || w.status_ == 206 || w.status_ == 304 || w.status_ == 412 || w.status_ == 416);
  if (w.status_ == 200) check(w.body_ == body);
  if (w.status_ == 206) {
    check(w.header_.get("Content-Length") == std::to_string(w.body_.size()));
    if (!w.header_.get("Content-Range").empty()) check(w.body_.size() <= body.size());
  }
  return 0;
}
