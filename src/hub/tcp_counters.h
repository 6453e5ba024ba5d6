#pragma once

#include <cstdint>

namespace sandbox {

// What the kernel knows of one TCP connection.
struct TcpCounters {
  bool known = false;                // false when the kernel would not tell
  std::uint64_t received = 0;        // bytes that arrived from the peer since the connection opened
  std::uint64_t unacknowledged = 0;  // bytes written that the peer has not acknowledged yet
  std::uint64_t unread = 0;          // bytes that arrived and were not read yet
};

TcpCounters readTcpCounters(int descriptor);

}  // namespace sandbox
