// How many envelopes per second one hub connection's writer moves from the outbound queue to
// the hub, beside a bare Beast client that sends the same frames: the limit of this machine.
//
//   conn_throughput PORT [COUNT]
//
// PORT is a running devhub on 127.0.0.1 (bench/run-conn-throughput starts one).
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "hub/hub_connection.h"
#include "process_usage.h"
#include "protocol/envelope.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace sandbox;
using Clock = std::chrono::steady_clock;

namespace {

Envelope sample(std::size_t i) {
  return envelope("bench", "ticker", "market.bench.BTC-USD.ticker",
                  fmt::format(R"({{"symbol":"BTC-USD","price":{},"seq":{}}})",
                              105000.5 + static_cast<double>(i % 100), i));
}

void report(const char* what, std::size_t count, double wall, double cpu) {
  fmt::print("{:<14} {:>9} envelopes  {:>10.0f} /s  {:>7.2f} us CPU each\n", what, count,
             static_cast<double>(count) / wall, cpu / static_cast<double>(count) * 1e6);
}

// The physical limit: one Beast client writing publish frames back to back.
void bareClient(const std::string& port, std::size_t count) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", port));
  ws.set_option(beast::websocket::stream_base::decorator(
      [](beast::websocket::request_type& req) { req.set("X-Service-Name", "bench-bare"); }));
  ws.handshake("127.0.0.1:" + port, "/ws");
  beast::flat_buffer reply;
  ws.read(reply);
  ws.text(true);
  std::vector<std::string> frames;
  frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i) frames.push_back(encodePubFrame(sample(i)));
  const double cpu0 = cpuSeconds();
  const auto t0 = Clock::now();
  for (const auto& frame : frames) ws.write(asio::buffer(frame));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  report("bare client", count, wall, cpuSeconds() - cpu0);
}

asio::awaitable<void> produce(RunContext& run, sandboxConn& conn, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) co_await sendOrderEnv(run, conn.send, sample(i));
}

// The service's path: envelopes built and queued by a producer, taken and written by the
// connection's writer.
void serviceConnection(const std::string& port, std::size_t count) {
  asio::io_context io;
  RunContext run(io);
  Config cfg;
  cfg.Name = "bench-conn";
  cfg.Venue = "bench";
  cfg.LumoraWSURL = "ws://127.0.0.1:" + port + "/ws";
  RandomSource random;
  auto conn = newSandboxConn(io.get_executor(), random);
  asio::co_spawn(io, conn->reconnectLoop(run, cfg), asio::detached);
  // Wait for the connection, then time the producer and the writer together.
  while (conn->currentCid.empty()) io.run_one();
  const double cpu0 = cpuSeconds();
  const auto t0 = Clock::now();
  bool produced = false;
  asio::co_spawn(io, produce(run, *conn, count), [&](std::exception_ptr) { produced = true; });
  while (!produced || conn->send.size() > 0) io.run_one();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  report("sandboxConn", count, wall, cpuSeconds() - cpu0);
  run.cancel();
  io.run_for(std::chrono::milliseconds(200));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: conn_throughput PORT [COUNT]\n");
    return 2;
  }
  const std::string port = argv[1];
  const std::size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  bareClient(port, count);
  serviceConnection(port, count);
  return 0;
}
