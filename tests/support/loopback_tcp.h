#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sandbox::test {

// Plain blocking sockets on 127.0.0.1, for test helpers that play a TCP peer by hand.

// A listening socket on a free port, which it stores in port; throws "WHO: cannot listen".
int listenOnLoopback(std::uint16_t& port, std::string_view who);
// A socket connected to the port, or -1.
int connectToLoopback(std::uint16_t port);
// Sends every byte; false when the connection failed first.
bool sendAll(int fd, const char* data, std::size_t size);

}  // namespace sandbox::test
