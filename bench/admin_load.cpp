// A keep-alive HTTP load on one GET path of 127.0.0.1: requests per second and latency
// percentiles, the way wrk reports them.
//
//   admin_load PORT [PATH] [CONNECTIONS] [SECONDS]
#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Main owns the one instance and passes it by reference to each client coroutine. They share it
// without a lock because a single thread runs the io_context.
struct Load {
  std::string port;
  std::string path;
  Clock::time_point end;
  std::vector<double> latenciesMs;
  std::size_t failures = 0;
};

// Holds one connection and has at most one request in flight on it, so the number of connections
// is also the highest concurrency. A connect, write or read error throws and ends this coroutine
// alone.
asio::awaitable<void> client(Load& load) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  const auto endpoints =
      co_await resolver.async_resolve("127.0.0.1", load.port, asio::use_awaitable);
  co_await stream.async_connect(endpoints, asio::use_awaitable);
  http::request<http::empty_body> request(http::verb::get, load.path, 11);
  request.set(http::field::host, "127.0.0.1");
  // Kept across requests because a read may take in bytes past the end of one response, and the
  // next read has to start with them.
  beast::flat_buffer buffer;
  // The deadline is tested only before a send, so a request under way when it passes is still
  // awaited and counted.
  while (Clock::now() < load.end) {
    const auto sent = Clock::now();
    co_await http::async_write(stream, request, asio::use_awaitable);
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    if (response.result() != http::status::ok) ++load.failures;
    load.latenciesMs.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
}

// Needs an ascending, non-empty vector, since size() - 1 would wrap at zero. With 200 samples, p
// 0.5 gives index 100; p 1 would give 200 and is held to 199.
double percentile(std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: admin_load PORT [PATH] [CONNECTIONS] [SECONDS]\n");
    return 2;
  }
  Load load{argv[1], argc > 2 ? argv[2] : "/sandbox/accounts", {}, {}, 0};
  const int connections = argc > 3 ? std::atoi(argv[3]) : 16;
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 10;
  asio::io_context io;
  // Set before a client is spawned, as each compares the clock with it.
  load.end = Clock::now() + std::chrono::seconds(seconds);
  const auto start = Clock::now();
  for (int i = 0; i < connections; ++i) asio::co_spawn(io, client(load), asio::detached);
  // Returns once each client has finished, so the latencies can then be sorted.
  io.run();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(load.latenciesMs.begin(), load.latenciesMs.end());
  if (load.latenciesMs.empty()) {
    fmt::print("no request answered\n");
    return 1;
  }
  fmt::print("{} connections, {:.1f} s: {} requests, {:.0f} requests/s, {} not 200\n", connections,
             wall, load.latenciesMs.size(), static_cast<double>(load.latenciesMs.size()) / wall,
             load.failures);
  fmt::print("latency ms: p50 {:.3f}  p99 {:.3f}  p99.9 {:.3f}  max {:.3f}\n",
             percentile(load.latenciesMs, 0.5), percentile(load.latenciesMs, 0.99),
             percentile(load.latenciesMs, 0.999), load.latenciesMs.back());
}
