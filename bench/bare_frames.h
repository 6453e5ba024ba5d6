#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sandbox::bench {

// The anchor every order_load figure is given against: a bare Beast WebSocket on 127.0.0.1, a
// client thread writing pre-built 300-byte text frames one `write` each and a server thread
// reading them one `read` each, without batching. Figures of this machine drift with the hour;
// their ratio to this one, measured in the same run, does not.
struct BareFrames {
  std::uint64_t frames = 0;
  double wallSeconds = 0;  // from the first write to the last frame read
  double cpuSeconds = 0;   // of the whole process (both threads) over the same span

  // Wall time per frame: "one bare frame".
  double microsPerFrame() const;
};

// Sends the frames and reads them back; an error text when the socket failed.
std::optional<BareFrames> measureBareFrames(std::uint64_t frames, std::string& error);

// " = 6.3 bare frames", or nothing without an anchor.
std::string inBareFrames(double micros, std::optional<double> frameMicros);

}  // namespace sandbox::bench
