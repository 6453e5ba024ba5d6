/*
 * A small HTTP server on a loopback port for tests, run by one thread that takes one connection at
 * a time: it reads a request, records it, asks the handler for a reply, sends it and closes. The
 * test thread shares requests_ and stopping_ with it, both guarded by mutex_, and changed_
 * announces a change to either. Waits on sockets are cut into short polls, so destroying the
 * server ends a slow exchange early.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace sandbox::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait on a socket lasts before the server looks whether it should stop.
constexpr int kPollStepMs = 20;
// How long a client may take to send its request, or to take the reply.
constexpr auto kExchangeBudget = std::chrono::seconds(5);
constexpr std::size_t kMaxRequestBytes = 1 << 20;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can have, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

int listenOnLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("fake http server: socket failed");
  // The port stays zero, so the system picks a free one; localPort reads it back after the bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    throw std::runtime_error("fake http server: cannot listen on 127.0.0.1");
  }
  return fd;
}

std::uint16_t localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// "METHOD TARGET VERSION", then "Name: value" lines.
FakeHttpServer::Request parseHead(std::string_view head) {
  // Expects the head with the line break of its last header but without the blank line. "GET
  // /a?b=1 HTTP/1.1" gives the method GET and the target "/a?b=1"; a header line without a colon
  // is skipped.
  FakeHttpServer::Request request;
  std::size_t lineEnd = head.find("\r\n");
  const std::string_view startLine = head.substr(0, lineEnd);
  const std::size_t firstSpace = startLine.find(' ');
  const std::size_t secondSpace = startLine.find(' ', firstSpace + 1);
  request.method = startLine.substr(0, firstSpace);
  request.target = startLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size()) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view line = head.substr(start, lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    // For a value that is empty or all spaces the search gives npos, which min cuts down to the
    // length, leaving an empty value.
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return request;
}

}  // namespace

std::string FakeHttpServer::Request::path() const {
  return target.substr(0, target.find('?'));
}

std::optional<std::string> FakeHttpServer::Request::header(const std::string& name) const {
  // Names match whatever their case, and the first of several equal headers wins.
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

FakeHttpServer::Reply FakeHttpServer::Reply::redirect(std::string location, int status) {
  return Reply{.status = status, .headers = {{"Location", std::move(location)}}};
}

FakeHttpServer::FakeHttpServer(Handler handler)
    : handler_(std::move(handler)), listener_(listenOnLoopback()), port_(localPort(listener_)) {
  // Started in the body, when the handler, the listener and the port that serve() relies on are
  // set.
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::FakeHttpServer(std::map<std::string, Reply> byPath)
    : FakeHttpServer([replies = std::move(byPath)](const Request& request) {
        // Looks up the path without its query, so "/a?x=1" and "/a" get the same reply.
        const auto found = replies.find(request.path());
        return found == replies.end() ? Reply{.status = 404} : found->second;
      }) {}

FakeHttpServer::~FakeHttpServer() {
  {
    // Setting the flag under the lock keeps a delayed reply from missing the wake-up between its
    // check and its wait. The listener is closed only after the join, since the thread polls it
    // until then.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  ::close(listener_);
}

std::string FakeHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<FakeHttpServer::Request> FakeHttpServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns at once if enough requests are already recorded, and false if the timeout passes
  // first.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool FakeHttpServer::stopped() const {
  const std::lock_guard lock(mutex_);
  return stopping_;
}

bool FakeHttpServer::waitReady(int fd, short events, Clock::time_point deadline) const {
  while (!stopped() && Clock::now() < deadline) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, kPollStepMs);
    // Ready also covers an error or a hang-up on the socket; the recv or send that follows reports
    // it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

void FakeHttpServer::serve() {
  while (!stopped()) {
    // Waits a single step here, so the loop soon looks at the stop flag again when no client
    // comes.
    if (!waitReady(listener_, POLLIN, Clock::now() + std::chrono::milliseconds(kPollStepMs))) {
      continue;
    }
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

std::optional<FakeHttpServer::Request> FakeHttpServer::readRequest(int client) {
  const auto deadline = Clock::now() + kExchangeBudget;
  std::string received;
  std::optional<Request> request;
  std::size_t bodyStart = 0;
  std::size_t wanted = 0;  // head and body, once the head is complete
  // Reads until the head is complete, then until the body is. With the blank line found at 60 and
  // a Content-Length of 10, the body starts at 64 and 74 bytes are wanted. Without that header the
  // body is empty.
  while (!request || received.size() < wanted) {
    if (received.size() > kMaxRequestBytes || !waitReady(client, POLLIN, deadline)) {
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    received.append(buffer, static_cast<std::size_t>(n));
    if (request) continue;
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    request = parseHead(std::string_view(received).substr(0, headEnd + 2));
    bodyStart = headEnd + 4;
    wanted = bodyStart + std::stoul(request->header("Content-Length").value_or("0"));
  }
  // Bytes beyond the announced length are dropped, as a connection carries one request.
  request->body = received.substr(bodyStart, wanted - bodyStart);
  return request;
}

void FakeHttpServer::answer(int client) {
  const std::optional<Request> request = readRequest(client);
  if (!request) return;
  {
    const std::lock_guard lock(mutex_);
    // Recorded before the handler and the delay, so a test can wait for a request whose reply is
    // still being held back.
    requests_.push_back(*request);
  }
  changed_.notify_all();

  // Called without the lock, so a handler may itself call requests().
  const Reply reply = handler_(*request);
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // Wakes early when the server is being destroyed; the client then sees the connection close
    // without a reply.
    if (changed_.wait_for(lock, reply.delay, [this] { return stopping_; })) return;
  }
  std::string out = fmt::format("HTTP/1.1 {} \r\nContent-Length: {}\r\nConnection: close\r\n",
                                reply.status, reply.body.size());
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "\r\n" + reply.body;

  const auto deadline = Clock::now() + kExchangeBudget;
  std::string_view rest = out;
  while (!rest.empty() && waitReady(client, POLLOUT, deadline)) {
    // A send may take just part of the text, so the rest is tried again. MSG_NOSIGNAL turns a
    // vanished client into an error result instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace sandbox::test
