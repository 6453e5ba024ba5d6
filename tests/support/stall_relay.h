#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sandbox::test {

// A TCP relay on 127.0.0.1 to one loopback port, for playing a peer that stops reading: while
// held, it reads nothing from its clients (their bytes wait in the kernel's buffers, and their
// writes block once those are full) but still passes everything the target sends. Each
// direction of a connection has a thread of its own; every wait is bounded.
class StallRelay {
 public:
  explicit StallRelay(std::uint16_t targetPort);
  ~StallRelay();
  StallRelay(const StallRelay&) = delete;
  StallRelay& operator=(const StallRelay&) = delete;

  std::uint16_t port() const { return port_; }
  void hold(bool on) { held_ = on; }

 private:
  void acceptLoop();
  // Copies one direction until either side ends, then shuts both down.
  void pump(int from, int to, bool fromClient);

  std::uint16_t targetPort_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> sockets_;
  std::thread acceptor_;
};

}  // namespace sandbox::test
