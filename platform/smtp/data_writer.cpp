#include "platform/smtp/client.hpp"

#include "platform/smtp/reply.hpp"
#include "platform/smtp/session.hpp"

namespace platform::smtp {

using core::Error;
using core::Status;

namespace {

// Data is handed to the socket in pieces of about this size.
constexpr std::size_t kFlushAt = 64 * 1024;

}  // namespace

DataWriter::DataWriter(Client::Impl* impl) : impl_(impl) {}
DataWriter::DataWriter(DataWriter&&) noexcept = default;
DataWriter::~DataWriter() = default;

Status DataWriter::write(std::string_view bytes) {
  if (closed_) return core::fail("smtp: write after the end of data");
  pending_.reserve(pending_.size() + bytes.size() + bytes.size() / 32 + 8);
  // Every line ends in CRLF on the wire, whatever ended it here (a bare CR,
  // a bare LF): a relay that reads a bare one as a line end must see the same
  // lines, and the same lone ".", as every other.
  for (char c : bytes) {
    if (afterCR_ && c != '\n') {
      pending_.push_back('\n');
      atLineStart_ = true;
    }
    if (c == '\r') {
      pending_.push_back('\r');
      afterCR_ = true;
      atLineStart_ = false;
      continue;
    }
    if (c == '\n') {
      if (!afterCR_) pending_.push_back('\r');
      pending_.push_back('\n');
      afterCR_ = false;
      atLineStart_ = true;
      continue;
    }
    if (atLineStart_ && c == '.') pending_.push_back('.');
    pending_.push_back(c);
    afterCR_ = false;
    atLineStart_ = false;
  }
  if (pending_.size() >= kFlushAt) {
    Status sent = impl_->transport.send(pending_, impl_->limits.dataWrite);
    pending_.clear();
    return sent;
  }
  return {};
}

Status DataWriter::close() {
  if (closed_) return core::fail("smtp: data already ended");
  closed_ = true;
  if (afterCR_) {
    pending_.push_back('\n');
    atLineStart_ = true;
  }
  if (!atLineStart_) pending_.append("\r\n");
  pending_.append(".\r\n");
  const std::size_t dotAt = pending_.size() - 3;
  std::size_t written = 0;
  Status sent = impl_->transport.send(pending_, impl_->limits.dataWrite, &written);
  pending_.clear();
  if (!sent) {
    // A relay that never saw the "." cannot have taken the message; once the
    // "." itself went out, a lenient relay may have read it as the end.
    if (written <= dotAt) return sent;
    return core::fail(Error(sent.error().text(), errUnconfirmed()));
  }
  // From here only the server's reply tells a refusal from a message taken.
  auto reply = impl_->transport.readReply(impl_->limits.dataEnd);
  if (!reply) return core::fail(Error(reply.error().text(), errUnconfirmed()));
  switch (reply->code / 100) {
    case 2:
      impl_->accepted = true;
      return {};
    case 4:
    case 5:
      return core::fail(replyError(*reply));
    default:
      // 1xx or 3xx to the end of data is no verdict at all.
      return core::fail(Error(replyError(*reply).text(), errUnconfirmed()));
  }
}

}  // namespace platform::smtp
