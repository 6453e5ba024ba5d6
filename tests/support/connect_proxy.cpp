/*
 * Accepts connections on one thread and gives each its own tunnel thread, which reads the request
 * head, connects to the fixed target port and copies bytes both ways until one side ends. The
 * loops poll with a short timeout so that they notice stopping_, which the destructor sets before
 * it joins them.
 */
#include "support/connect_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_tcp.h"

namespace sandbox::test {
namespace {

constexpr int kPollMs = 100;

}  // namespace

ConnectProxy::ConnectProxy(std::uint16_t targetPort) : targetPort_(targetPort) {
  listener_ = listenOnLoopback(port_, "connect proxy");
  // Started last, because the thread reads listener_ at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  // The acceptor is the one thread that adds to threads_, so it must be gone before the vector is
  // walked.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listener_);
}

std::vector<std::string> ConnectProxy::requests() {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void ConnectProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) threads_.emplace_back([this, client] { tunnel(client); });
  }
}

void ConnectProxy::tunnel(int client) {
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const int target = head.starts_with("CONNECT ") ? connectToLoopback(targetPort_) : -1;
  const bool ok = target >= 0;
  {
    // Recorded before the answer goes out: a client that has its answer will find its request in
    // requests().
    const std::lock_guard lock(mutex_);
    requests_.push_back(head);
  }
  const std::string answer = ok ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
  if (ok && sendAll(client, answer.data(), answer.size())) {
    pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    while (!stopping_) {
      if (::poll(fds, 2, kPollMs) <= 0) continue;
      // If both sides are ready, the client goes first and the target's bytes wait for the next
      // round. A hang-up also sets revents; recv then returns 0 and the tunnel ends.
      const int from = (fds[0].revents != 0) ? client : target;
      const int to = from == client ? target : client;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(n))) break;
    }
  } else {
    sendAll(client, answer.data(), answer.size());
  }
  if (ok) ::close(target);
  ::close(client);
}

}  // namespace sandbox::test
