#include "async/batching_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "support/io_thread.h"

namespace sandbox {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);

// Bytes that show where each one belongs.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

// A connected loopback pair: the batching stream on one end, a plain socket on the other.
struct Pair {
  explicit Pair(asio::io_context& io) : peer(io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket socket(io);
    socket.connect(acceptor.local_endpoint());
    acceptor.accept(peer);
    stream.emplace(boost::beast::tcp_stream(std::move(socket)));
  }
  tcp::socket peer;
  std::optional<BatchingStream> stream;
};

// Gathers the first two (one by a blocking write, one by an asynchronous one), checks that
// nothing has left yet, then writes the last.
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> writeGatheredThenLast(
    BatchingStream& stream, tcp::socket& peer, const std::string& first, const std::string& second,
    const std::string& last) {
  stream.gather(true);
  EXPECT_EQ(stream.write_some(asio::buffer(first)), first.size());
  const auto [gatherError, gathered] =
      co_await stream.async_write_some(asio::buffer(second), kUseAwaitable);
  EXPECT_FALSE(gatherError);
  EXPECT_EQ(gathered, second.size());
  EXPECT_EQ(peer.available(), 0u);
  stream.gather(false);
  co_return co_await asio::async_write(stream, asio::buffer(last), kUseAwaitable);
}

// Reads in pieces of at most 1536 bytes, as the WebSocket stream does, with a blocking read
// now and then, until the connection ends.
asio::awaitable<std::pair<std::string, boost::system::error_code>> readToEnd(
    BatchingStream& stream) {
  std::string got;
  char piece[1536];
  for (int turn = 0;; ++turn) {
    std::size_t size = 0;
    boost::system::error_code ec;
    if (turn % 5 == 4) {
      size = stream.read_some(asio::buffer(piece, 700), ec);
    } else {
      std::tie(ec, size) = co_await stream.async_read_some(asio::buffer(piece), kUseAwaitable);
    }
    got.append(piece, size);
    if (ec) co_return std::pair(got, ec);
  }
}

TEST(BatchingStream, SmallReadsTakeWhatOneLargeReadBroughtInOrderThenTheEnd) {
  test::IoThread io;
  Pair pair(io.io());
  // More than the read-ahead buffer holds, sent at once, then the connection's end.
  const std::string sent = pattern(200'000);
  asio::write(pair.peer, asio::buffer(sent));
  pair.peer.shutdown(tcp::socket::shutdown_send);

  const auto [received, end] = io.run(readToEnd(*pair.stream), 10s, "read");
  EXPECT_EQ(received, sent);
  EXPECT_EQ(end, asio::error::eof);
}

TEST(BatchingStream, GatheredWritesLeaveTogetherWithTheFirstWriteAfterGathering) {
  test::IoThread io;
  Pair pair(io.io());
  BatchingStream& stream = *pair.stream;
  const std::string first = pattern(3000), second = "second", last = pattern(5000);

  // A blocking write outside a batch would block the io thread: it is refused.
  boost::system::error_code refused;
  EXPECT_EQ(stream.write_some(asio::buffer(first), refused), 0u);
  EXPECT_EQ(refused, asio::error::operation_not_supported);

  const auto [ec, size] =
      io.run(writeGatheredThenLast(stream, pair.peer, first, second, last), 10s, "write");
  ASSERT_FALSE(ec);
  EXPECT_EQ(size, last.size());
  std::string received(first.size() + second.size() + last.size(), '\0');
  asio::read(pair.peer, asio::buffer(received));
  EXPECT_EQ(received, first + second + last);
}

// An unmasked frame as a server sends it.
std::string frame(unsigned char first, std::string_view payload) {
  std::string out{static_cast<char>(first), static_cast<char>(payload.size())};
  return out.append(payload);
}

// Reads once into a piece of its own, as the WebSocket stream does.
asio::awaitable<std::size_t> readOnce(BatchingStream& stream) {
  char piece[1536];
  const auto [ec, size] = co_await stream.async_read_some(asio::buffer(piece), kUseAwaitable);
  EXPECT_FALSE(ec);
  co_return size;
}

TEST(BatchingStream, TellsWhenTheNextMessageHasComeWholeAfterTheHttpAnswer) {
  test::IoThread io;
  Pair pair(io.io());
  BatchingStream& stream = *pair.stream;
  stream.watchFrames(BatchingStream::FramesFrom::AfterHttpAnswer);
  constexpr unsigned char kText = 0x81, kPing = 0x89, kTextStart = 0x01, kLastPart = 0x80;
  // The answer's blank line is split between two reads.
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  asio::write(pair.peer, asio::buffer(answer.substr(0, answer.size() - 2)));
  EXPECT_EQ(io.run(readOnce(stream), 10s, "read the answer's start"), answer.size() - 2);
  EXPECT_FALSE(stream.holdsWholeMessage());
  const std::string large(100, 'x');
  const std::string frames = "\r\n" + frame(kText, "a") + frame(kPing, "") + frame(kText, "bc") +
                             frame(kTextStart, "de") + frame(kLastPart, "f") +
                             frame(kText, large).substr(0, 50);
  asio::write(pair.peer, asio::buffer(frames));
  EXPECT_EQ(io.run(readOnce(stream), 10s, "read the frames"), frames.size());
  EXPECT_TRUE(stream.holdsWholeMessage()) << "\"a\"";
  stream.messageRead();
  EXPECT_FALSE(stream.holdsWholeMessage()) << "a ping comes first: the WebSocket stream answers it";
  stream.messageRead();  // the ping and "bc"
  EXPECT_FALSE(stream.holdsWholeMessage()) << "a message in two frames";
  stream.messageRead();
  EXPECT_FALSE(stream.holdsWholeMessage()) << "a frame not all here";
  asio::write(pair.peer, asio::buffer(frame(kText, large).substr(50)));
  io.run(readOnce(stream), 10s, "read the rest");
  EXPECT_TRUE(stream.holdsWholeMessage());
}

}  // namespace
}  // namespace sandbox
