#pragma once

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>

#include "async/batching_stream.h"
#include "async/frame_marks.h"

namespace sandbox::devhub {

// The stream under a devhub connection's WebSocket: writes go to a BatchingStream (which
// gathers them), reads come from a read-ahead buffer filled straight from the TCP stream. On
// the way it notes where each WebSocket frame of the client ends (FrameMarks), so the session
// can tell when the next message is already here whole: it then reads it synchronously, with
// no system call and no trip through the scheduler, and a burst of frames read with one system
// call is handled in one go.
class FrameReadAhead {
 public:
  using executor_type = BatchingStream::executor_type;

  explicit FrameReadAhead(boost::beast::tcp_stream stream) : next_(std::move(stream)) {}

  executor_type get_executor() { return next_.get_executor(); }
  BatchingStream& next_layer() { return next_; }
  const BatchingStream& next_layer() const { return next_; }

  // Whether the next message is one whole data frame that has come in full.
  bool holdsWholeMessage() const { return marks_.nextIsWholeMessage(received_); }
  // To be called after each message read, whichever way.
  void messageRead() { marks_.messageRead(); }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) { startRead(into, std::move(handler)); }, token,
        buffers);
  }

  // Only ever asked for what holdsWholeMessage() promised: it never waits for the socket.
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = from_ == to_ ? boost::asio::error::would_block : boost::system::error_code{};
    return take(buffers);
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
    return next_.write_some(buffers, ec);
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return next_.write_some(buffers);
  }
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  // What gatherMessage needs of the layer under a WebSocket.
  void gather(bool on) { next_.gather(on); }

 private:
  static constexpr std::size_t kReadAhead = 64 * 1024;

  template <typename Buffers>
  std::size_t take(const Buffers& buffers) {
    const std::size_t size =
        boost::asio::buffer_copy(buffers, boost::asio::buffer(space_.get() + from_, to_ - from_));
    from_ += size;
    return size;
  }

  template <typename Buffers, typename Handler>
  void startRead(const Buffers& buffers, Handler handler) {
    namespace asio = boost::asio;
    if (from_ < to_ || asio::buffer_size(buffers) == 0) {
      const std::size_t size = take(buffers);
      asio::post(get_executor(),
                 asio::append(std::move(handler), boost::system::error_code{}, size));
      return;
    }
    if (!space_) space_ = std::make_unique<char[]>(kReadAhead);
    const auto executor = asio::get_associated_executor(handler, get_executor());
    next_.next_layer().async_read_some(
        asio::buffer(space_.get(), kReadAhead),
        asio::bind_executor(executor,
                            [this, buffers, handler = std::move(handler)](
                                const boost::system::error_code& ec, std::size_t read) mutable {
                              from_ = 0;
                              to_ = read;
                              received_ += read;
                              marks_.scan(space_.get(), read);
                              const std::size_t size = take(buffers);
                              std::move(handler)(size > 0 ? boost::system::error_code{} : ec, size);
                            }));
  }

  BatchingStream next_;
  FrameMarks marks_;
  std::unique_ptr<char[]> space_;  // bytes read, not yet taken: [from_, to_)
  std::size_t from_ = 0;
  std::size_t to_ = 0;
  std::uint64_t received_ = 0;  // bytes read from the socket since the start
};

// How the WebSocket stream shuts the connection down: as for the stream below.
inline void teardown(boost::beast::role_type role, FrameReadAhead& stream,
                     boost::system::error_code& ec) {
  teardown(role, stream.next_layer(), ec);
}

template <typename Handler>
void async_teardown(boost::beast::role_type role, FrameReadAhead& stream, Handler&& handler) {
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace sandbox::devhub
