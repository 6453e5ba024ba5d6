#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sandbox::test {

// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port, for tests. It serves one
// connection at a time on its own thread, answers each with a canned reply and closes it, and
// records every request. Every wait is bounded; the destructor stops it, also during a delay.
class FakeHttpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string method;
    std::string target;  // as sent: path and query, or the absolute URL a proxy receives
    Headers headers;     // in the order sent, names as sent
    std::string body;

    // The path of the target, without the query.
    std::string path() const;
    // The first header of that name, whatever its letter case.
    std::optional<std::string> header(const std::string& name) const;
  };

  struct Reply {
    int status = 200;
    std::string body;
    Headers headers;  // beside Content-Length and Connection, which are always sent
    std::chrono::milliseconds delay{0};  // waited before answering

    static Reply redirect(std::string location, int status = 302);
  };

  using Handler = std::function<Reply(const Request&)>;

  explicit FakeHttpServer(Handler handler);
  // Answers by the request's path; 404 with an empty body for any other path.
  explicit FakeHttpServer(std::map<std::string, Reply> byPath);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;
  std::vector<Request> requests() const;
  // True once at least count requests have arrived.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void serve();
  void answer(int client);
  std::optional<Request> readRequest(int client);
  bool stopped() const;
  // Waits until the socket is ready for the events; false when the deadline passes or the
  // server stops first.
  bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) const;

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace sandbox::test
