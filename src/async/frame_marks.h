#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace sandbox {

// Where the WebSocket frames of a byte stream end, read from their headers as the bytes come
// in, so that a reader can tell whether its next message has come whole. It only reads
// headers; the WebSocket stream still checks everything.
class FrameMarks {
 public:
  // The next bytes of the stream, in order.
  void scan(const char* data, std::size_t size);

  // Whether the frame after the messages read so far is a whole message (a text or binary
  // frame with its FIN bit) whose last byte lies within the first `received` bytes.
  bool nextIsWholeMessage(std::uint64_t received) const;

  // One more message was read: its frames, and the control frames before them, are done.
  void messageRead();

 private:
  struct Frame {
    std::uint64_t end;  // just past its last byte, counted from the stream's start
    bool endsMessage;   // a data frame (text, binary or continuation) with its FIN bit
    bool wholeMessage;  // a text or binary frame with its FIN bit
  };

  // The header bytes gathered so far; complete once it has headerSize() of them.
  std::size_t headerSize() const;
  void endHeader();

  std::deque<Frame> frames_;
  std::array<unsigned char, 14> header_{};
  std::size_t headerHave_ = 0;
  std::uint64_t payloadLeft_ = 0;
  std::uint64_t scanned_ = 0;
};

}  // namespace sandbox
