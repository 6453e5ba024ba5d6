/*
 * Reads a devhub's frame counters over HTTP and turns two such readings into a CPU cost per
 * forwarded frame. The first function takes the port from the hub's URL and asks for the counters
 * there. A caller takes one reading before a run and one after it, then hands both to the report
 * with the CPU seconds spent in between.
 */
#include "devhub_traffic.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <charconv>
#include <chrono>

#include "admin_client.h"
#include "bare_frames.h"
#include "hub/hub_endpoint.h"

namespace sandbox::bench {

namespace asio = boost::asio;

asio::awaitable<std::optional<DevhubTraffic>> devhubTraffic(const std::string& hubUrl) {
  const auto endpoint = parseHubURL(hubUrl);
  if (!endpoint) co_return std::nullopt;
  std::uint16_t port = 0;
  const std::string& text = endpoint->port;
  std::from_chars(text.data(), text.data() + text.size(), port);
  const auto answer =
      co_await ctl::adminRequest(port, "GET", "/stats", "", std::chrono::seconds(5));
  if (!answer || answer->status != 200) co_return std::nullopt;
  simdjson::dom::parser parser;
  simdjson::dom::element stats;
  DevhubTraffic traffic;
  if (parser.parse(answer->body).get(stats) != simdjson::SUCCESS ||
      stats["frames_in"].get(traffic.framesIn) != simdjson::SUCCESS ||
      stats["frames_out"].get(traffic.framesOut) != simdjson::SUCCESS) {
    co_return std::nullopt;
  }
  co_return traffic;
}

void reportDevhub(const DevhubTraffic& before, const DevhubTraffic& after, double cpuSeconds,
                  std::optional<double> frameMicros) {
  const std::uint64_t in = after.framesIn - before.framesIn;
  const std::uint64_t out = after.framesOut - before.framesOut;
  // With 1000 frames in and 3000 out, 2000 count as forwarded, so 0.01 s of CPU comes to 5 µs
  // each.
  const double forwarded = static_cast<double>(in + out) / 2;
  const double micros = forwarded > 0 ? cpuSeconds / forwarded * 1e6 : 0;
  fmt::print("  devhub: {} frames in, {} out: {:.2f} µs of CPU per forwarded frame{}\n", in, out,
             micros, inBareFrames(micros, frameMicros));
}

}  // namespace sandbox::bench
