#include "bare_frames.h"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <thread>

#include "process_usage.h"

namespace sandbox::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 300;

// A publish frame of the usual shape, padded to its size: the content is never looked at.
std::string frameText() {
  std::string text = R"({"cmd":"pub","body":{"topic":"bench.bare","payload":{"fill":")";
  text.resize(kFrameBytes - 4, 'x');
  text += "\"}}}";
  return text;
}

// Reads the frames one `read` each and tells when the last one came.
Clock::time_point readFrames(tcp::acceptor& acceptor, std::uint64_t frames) {
  websocket::stream<tcp::socket> ws(acceptor.accept());
  ws.accept();
  beast::flat_buffer buffer;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const std::size_t size = ws.read(buffer);
    buffer.consume(size);
  }
  return Clock::now();
}

// Writes the frames one `write` each, after the handshake; when the first one went out. The
// connection closes on return, which ends a reader still waiting for frames.
Clock::time_point writeFrames(asio::io_context& io, const tcp::endpoint& server,
                              std::uint64_t frames) {
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(server);
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  const std::string frame = frameText();
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < frames; ++i) ws.write(asio::buffer(frame));
  return start;
}

}  // namespace

double BareFrames::microsPerFrame() const {
  return frames > 0 ? wallSeconds / static_cast<double>(frames) * 1e6 : 0;
}

std::optional<BareFrames> measureBareFrames(std::uint64_t frames, std::string& error) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::packaged_task<Clock::time_point()> reader(
      [&acceptor, frames] { return readFrames(acceptor, frames); });
  std::future<Clock::time_point> lastRead = reader.get_future();
  std::thread server(std::move(reader));
  const double cpu0 = cpuSeconds();
  std::optional<Clock::time_point> start;
  try {
    start = writeFrames(io, acceptor.local_endpoint(), frames);
  } catch (const std::exception& e) {
    error = e.what();
    // A reader still waiting for its connection gets one that ends at once.
    tcp::socket poke(io);
    beast::error_code ignored;
    poke.connect(acceptor.local_endpoint(), ignored);
  }
  server.join();
  try {
    const Clock::time_point end = lastRead.get();
    if (!start) return std::nullopt;
    return BareFrames{.frames = frames,
                      .wallSeconds = std::chrono::duration<double>(end - *start).count(),
                      .cpuSeconds = cpuSeconds() - cpu0};
  } catch (const std::exception& e) {
    if (error.empty()) error = e.what();
    return std::nullopt;
  }
}

std::string inBareFrames(double micros, std::optional<double> frameMicros) {
  if (!frameMicros || *frameMicros <= 0) return {};
  return fmt::format(" = {:.2f} bare frames", micros / *frameMicros);
}

}  // namespace sandbox::bench
