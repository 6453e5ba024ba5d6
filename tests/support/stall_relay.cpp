/*
 * Accepts clients on one thread and gives each connection two pump threads, which poll with a
 * short timeout so that they notice stopping_ and held_. While those threads run, sockets are only
 * shut down; closing waits until all are joined, because a closed descriptor's number could be
 * reused under a thread still using it.
 */
#include "support/stall_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/loopback_tcp.h"

namespace sandbox::test {
namespace {

constexpr int kPollMs = 50;

}  // namespace

StallRelay::StallRelay(std::uint16_t targetPort) : targetPort_(targetPort) {
  listener_ = listenOnLoopback(port_, "stall relay");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

StallRelay::~StallRelay() {
  stopping_ = true;
  // Joined first: afterwards nothing adds to threads_ or sockets_, so the loops below the lock can
  // walk them freely.
  acceptor_.join();
  {
    const std::lock_guard lock(mutex_);
    // Wakes a pump blocked in send, which would not get back to checking stopping_.
    for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (const int fd : sockets_) ::close(fd);
  ::close(listener_);
}

void StallRelay::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int target = connectToLoopback(targetPort_);
    const std::lock_guard lock(mutex_);
    // Recorded before the target is checked, so the destructor also closes a client whose target
    // refused.
    sockets_.push_back(client);
    if (target < 0) {
      ::shutdown(client, SHUT_RDWR);
      continue;
    }
    sockets_.push_back(target);
    threads_.emplace_back([this, client, target] { pump(client, target, true); });
    threads_.emplace_back([this, client, target] { pump(target, client, false); });
  }
}

void StallRelay::pump(int from, int to, bool fromClient) {
  char buffer[16384];
  while (!stopping_) {
    if (fromClient && held_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    pollfd p{from, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(n))) break;
  }
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

}  // namespace sandbox::test
