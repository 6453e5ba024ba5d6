#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace sandbox::bench {

// devhub's counts of frames taken from its connections and messages written to them, from
// its GET /stats.
struct DevhubTraffic {
  std::uint64_t framesIn = 0;
  std::uint64_t framesOut = 0;
};

// Asks the devhub that serves the hub URL (on 127.0.0.1); nothing when it does not answer.
boost::asio::awaitable<std::optional<DevhubTraffic>> devhubTraffic(const std::string& hubUrl);

// What devhub's CPU over a run cost per forwarded frame: its CPU divided by the average of the
// frames it took in and the messages it wrote out, so that one frame in and one out count as
// one frame forwarded.
void reportDevhub(const DevhubTraffic& before, const DevhubTraffic& after, double cpuSeconds,
                  std::optional<double> frameMicros);

}  // namespace sandbox::bench
