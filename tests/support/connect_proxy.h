#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sandbox::test {

// An HTTP proxy on 127.0.0.1 that answers CONNECT and tunnels every connection to one loopback
// port, whatever host the request names: a test can dial any host name through it without
// traffic leaving the machine. It records each request's head.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::uint16_t targetPort);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // The request heads received so far ("CONNECT host:port HTTP/1.1\r\n...").
  std::vector<std::string> requests();

 private:
  void acceptLoop();
  void tunnel(int client);

  std::uint16_t targetPort_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace sandbox::test
