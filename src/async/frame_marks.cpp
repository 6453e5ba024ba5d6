/*
 * Finds where WebSocket frames end in a byte stream that arrives in arbitrary pieces. scan
 * collects header bytes one at a time and skips payloads, keeping its place between calls, and
 * endHeader queues a mark for the frame. Queries look at the front of that queue, and messageRead
 * drops marks as messages are consumed.
 */
#include "async/frame_marks.h"

#include <algorithm>

namespace sandbox {
namespace {

constexpr unsigned char kFin = 0x80;
constexpr unsigned char kOpcode = 0x0F;
constexpr unsigned char kMasked = 0x80;
constexpr unsigned char kLength = 0x7F;
constexpr unsigned char kContinuation = 0x0;
constexpr unsigned char kText = 0x1;
constexpr unsigned char kBinary = 0x2;
constexpr unsigned char kLength16 = 126;
constexpr unsigned char kLength64 = 127;

}  // namespace

// Grows as bytes arrive: 2 until the length byte is in, then the full size, such as 2 + 2 + 4 = 8
// for a masked frame with length 126.
std::size_t FrameMarks::headerSize() const {
  if (headerHave_ < 2) return 2;
  const unsigned char length = header_[1] & kLength;
  const std::size_t extended = length == kLength16 ? 2 : length == kLength64 ? 8 : 0;
  return 2 + extended + ((header_[1] & kMasked) != 0 ? 4 : 0);
}

void FrameMarks::endHeader() {
  const unsigned char length = header_[1] & kLength;
  std::uint64_t payload = length;
  if (length == kLength16 || length == kLength64) {
    const std::size_t bytes = length == kLength16 ? 2 : 8;
    payload = 0;
    for (std::size_t i = 0; i < bytes; ++i) payload = payload << 8 | header_[2 + i];
  }
  const bool fin = (header_[0] & kFin) != 0;
  const unsigned char opcode = header_[0] & kOpcode;
  const bool data = opcode == kText || opcode == kBinary;
  // scanned_ already counts the header: if it stands at 6 here, a 5-byte payload ends at 11.
  frames_.push_back(Frame{.end = scanned_ + payload,
                          .endsMessage = fin && (data || opcode == kContinuation),
                          .wholeMessage = fin && data});
  payloadLeft_ = payload;
  headerHave_ = 0;
}

void FrameMarks::scan(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    if (payloadLeft_ > 0) {
      const std::size_t skip = static_cast<std::size_t>(
          std::min<std::uint64_t>(payloadLeft_, static_cast<std::uint64_t>(size - i)));
      payloadLeft_ -= skip;
      scanned_ += skip;
      i += skip;
      continue;
    }
    header_[headerHave_++] = static_cast<unsigned char>(data[i++]);
    ++scanned_;
    if (headerHave_ == headerSize()) endHeader();
  }
}

bool FrameMarks::nextIsWholeMessage(std::uint64_t received) const {
  return !frames_.empty() && frames_.front().wholeMessage && frames_.front().end <= received;
}

void FrameMarks::messageRead() {
  // Control frames and earlier fragments queued before the message's last frame are dropped along
  // with it.
  while (!frames_.empty()) {
    const bool ends = frames_.front().endsMessage;
    frames_.pop_front();
    if (ends) return;
  }
}

}  // namespace sandbox
