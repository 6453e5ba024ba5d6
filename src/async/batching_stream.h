#pragma once

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "async/frame_marks.h"

namespace sandbox {

// The TCP stream under a hub connection's WebSocket, able to send several messages with one
// system call. While gathering, a write only copies its bytes and completes at once; the first
// write after gathering ends sends everything gathered together with its own bytes. The
// WebSocket stream above never has two writes in flight (its control frames included), so
// neither has this stream. A synchronous write is only for gathering: it copies and returns,
// without waiting and without a completion to run, so a batch costs one handler, not one per
// message.
//
// The stream counts the bytes it was given to write (`taken`) and the bytes the kernel took
// (`sent`), both from its creation: a byte's position in the first is its position on the wire.
class BatchingStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  explicit BatchingStream(boost::beast::tcp_stream stream) : next_(std::move(stream)) {}

  executor_type get_executor() { return next_.get_executor(); }
  boost::beast::tcp_stream& next_layer() { return next_; }
  const boost::beast::tcp_stream& next_layer() const { return next_; }
  // For a TLS stream on top.
  using lowest_layer_type = boost::beast::tcp_stream::socket_type;
  lowest_layer_type& lowest_layer() { return next_.socket(); }
  const lowest_layer_type& lowest_layer() const { return next_.socket(); }

  void gather(bool on) { gathering_ = on; }

  // From the first failed write on, writes report success and send nothing, so the WebSocket
  // stream above does not give up on reading: what the peer sent before the connection broke
  // is still read to its end. writeFailed() tells the writer to stop.
  void keepReadingAfterWriteFailure() { swallowWriteFailure_ = true; }
  bool writeFailed() const { return writeFailed_; }

  std::uint64_t taken() const { return taken_; }
  std::uint64_t sent() const { return sent_; }

  // From now on the bytes read are watched for where each WebSocket frame ends: at once (a
  // server's stream, once the client's request is read), or after the HTTP answer that opens
  // a client's connection (watched from before its handshake). Only for a plain connection,
  // whose frames are the bytes on the socket. A reader can then tell that its next message has
  // come whole and read it synchronously, without a trip through the scheduler.
  enum class FramesFrom { Now, AfterHttpAnswer };
  void watchFrames(FramesFrom from) {
    watching_ = from == FramesFrom::Now ? Watching::Frames : Watching::HttpAnswer;
  }
  // Whether the next message is one whole data frame whose bytes have all been read.
  bool holdsWholeMessage() const {
    return watching_ == Watching::Frames && marks_.nextIsWholeMessage(framed_);
  }
  // To be called after each message read, whichever way.
  void messageRead() {
    if (watching_ == Watching::Frames) marks_.messageRead();
  }

  // Reads are served from a read-ahead buffer: the WebSocket stream above asks for at most
  // 1536 bytes at a time, and one system call per such piece was the largest cost of reading.
  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) { startRead(into, std::move(handler)); }, token,
        buffers);
  }

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (readFrom_ == readTo_) {
      readFrom_ = 0;
      readTo_ = next_.socket().read_some(readSpace(), ec);
      watch(readTo_);
      if (ec) return 0;
    }
    return takeReadAhead(buffers);
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t size = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return size;
  }

  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (!gathering_) {
      ec = boost::asio::error::operation_not_supported;
      return 0;
    }
    ec = {};
    return append(buffers);
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t size = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return size;
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& data) { startWrite(data, std::move(handler)); }, token,
        buffers);
  }

 private:
  static constexpr std::size_t kReadAhead = 64 * 1024;

  // Copies what the read-ahead buffer holds into the caller's buffers, as much as fits.
  template <typename Buffers>
  std::size_t takeReadAhead(const Buffers& buffers) {
    namespace asio = boost::asio;
    const std::size_t size =
        asio::buffer_copy(buffers, asio::buffer(readAhead_.get() + readFrom_, readTo_ - readFrom_));
    readFrom_ += size;
    return size;
  }

  // Notes the frames of the first `size` bytes of the read-ahead buffer, just read.
  void watch(std::size_t size) {
    const char* data = readAhead_.get();
    static constexpr std::string_view kHeadersEnd = "\r\n\r\n";
    while (watching_ == Watching::HttpAnswer && size > 0) {
      const char c = *data++;
      --size;
      headersEndSeen_ =
          c == kHeadersEnd[headersEndSeen_] ? headersEndSeen_ + 1 : (c == '\r' ? 1 : 0);
      if (headersEndSeen_ == kHeadersEnd.size()) watching_ = Watching::Frames;
    }
    if (watching_ != Watching::Frames || size == 0) return;
    marks_.scan(data, size);
    framed_ += size;
  }

  boost::asio::mutable_buffer readSpace() {
    if (!readAhead_) readAhead_ = std::make_unique<char[]>(kReadAhead);
    return boost::asio::buffer(readAhead_.get(), kReadAhead);
  }

  template <typename Buffers, typename Handler>
  void startRead(const Buffers& buffers, Handler handler) {
    namespace asio = boost::asio;
    if (readFrom_ < readTo_ || asio::buffer_size(buffers) == 0) {
      const std::size_t size = takeReadAhead(buffers);
      asio::post(next_.get_executor(),
                 asio::append(std::move(handler), boost::system::error_code{}, size));
      return;
    }
    const auto executor = asio::get_associated_executor(handler, next_.get_executor());
    next_.async_read_some(
        readSpace(), asio::bind_executor(executor, [this, buffers, handler = std::move(handler)](
                                                       const boost::system::error_code& ec,
                                                       std::size_t read) mutable {
          readFrom_ = 0;
          readTo_ = read;
          watch(read);
          const std::size_t size = takeReadAhead(buffers);
          std::move(handler)(size > 0 ? boost::system::error_code{} : ec, size);
        }));
  }

  template <typename Buffers>
  std::size_t append(const Buffers& buffers) {
    namespace asio = boost::asio;
    const std::size_t size = asio::buffer_size(buffers);
    taken_ += size;
    const std::size_t start = pending_.size();
    pending_.resize(start + size);
    asio::buffer_copy(asio::buffer(pending_.data() + start, size), buffers);
    return size;
  }

  template <typename Buffers, typename Handler>
  void startWrite(const Buffers& buffers, Handler handler) {
    namespace asio = boost::asio;
    const auto executor = asio::get_associated_executor(handler, next_.get_executor());
    if (writeFailed_) {
      asio::post(next_.get_executor(), asio::append(std::move(handler), boost::system::error_code{},
                                                    asio::buffer_size(buffers)));
      return;
    }
    if (pending_.empty() && !gathering_) {
      // Written whole before it completes, so that nothing gathered meanwhile can come between
      // its pieces.
      const std::size_t size = asio::buffer_size(buffers);
      taken_ += size;
      asio::async_write(next_, buffers,
                        asio::bind_executor(executor, [this, size, handler = std::move(handler)](
                                                          boost::system::error_code ec,
                                                          std::size_t written) mutable {
                          sent_ += written;
                          if (ec && swallowWriteFailure_) fail(ec, written, size);
                          std::move(handler)(ec, written);
                        }));
      return;
    }
    const std::size_t size = append(buffers);
    if (gathering_) {
      asio::post(next_.get_executor(),
                 asio::append(std::move(handler), boost::system::error_code{}, size));
      return;
    }
    asio::async_write(next_, asio::buffer(pending_),
                      asio::bind_executor(
                          executor, [this, size, handler = std::move(handler)](
                                        boost::system::error_code ec, std::size_t written) mutable {
                            sent_ += written;
                            pending_.clear();
                            written = ec ? std::size_t{0} : size;
                            if (ec && swallowWriteFailure_) fail(ec, written, size);
                            std::move(handler)(ec, written);
                          }));
  }

  // Turns a failed write into a successful one that wrote everything; see
  // keepReadingAfterWriteFailure.
  void fail(boost::system::error_code& ec, std::size_t& written, std::size_t size) {
    writeFailed_ = true;
    ec = {};
    written = size;
  }

  boost::beast::tcp_stream next_;
  std::string pending_;
  bool gathering_ = false;
  bool swallowWriteFailure_ = false;
  bool writeFailed_ = false;
  std::uint64_t taken_ = 0;
  std::uint64_t sent_ = 0;
  std::unique_ptr<char[]> readAhead_;  // bytes read, not yet taken: [readFrom_, readTo_)
  std::size_t readFrom_ = 0;
  std::size_t readTo_ = 0;
  enum class Watching { Nothing, HttpAnswer, Frames };
  Watching watching_ = Watching::Nothing;
  std::size_t headersEndSeen_ = 0;  // of "\r\n\r\n", at the end of what was read
  FrameMarks marks_;
  std::uint64_t framed_ = 0;  // bytes read since the HTTP answer ended
};

// Adds a whole message to the batch of a WebSocket stream over a BatchingStream: copied at
// once, it leaves with the next write that is not gathered.
template <typename WebSocket>
boost::system::error_code gatherMessage(WebSocket& ws, boost::asio::const_buffer message) {
  ws.next_layer().gather(true);
  boost::system::error_code ec;
  ws.write(message, ec);
  return ec;
}

// How the WebSocket stream shuts the connection down: as for the TCP stream below.
inline void teardown(boost::beast::role_type role, BatchingStream& stream,
                     boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <typename Handler>
void async_teardown(boost::beast::role_type role, BatchingStream& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace sandbox
