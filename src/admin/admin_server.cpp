/*
 * Runs an HTTP listener as coroutines: one task accepts, and each accepted connection gets a task
 * of its own that reads request headers and passes the requests to answerAdmin. These tasks hold
 * AdminServerState by shared pointer, so it can outlive the adminServer that made it. They share
 * its count of taken slots and its wait list, through which an ending connection lets a held-back
 * accept go on. Closing sets a flag, closes the sockets and wakes that wait; the accept loop ends
 * on the flag. The state has no lock, which is why closing is dispatched to the io_context.
 */
#include "admin/admin_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <chrono>
#include <list>

#include "admin/admin_exchange.h"
#include "admin/admin_handlers.h"
#include "async/clock.h"
#include "async/task.h"
#include "async/wait_list.h"
#include "base/log.h"
#include "metrics/service_metrics.h"

namespace sandbox {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// What the accepting task and the connections share with the server; they keep it alive.
struct AdminServerState {
  AdminServerState(RunContext& runContext, const AccountHandles& accountHandles,
                   AdminLimits adminLimits, MetricsPage page, std::function<bool()> answerHook)
      : run(runContext),
        io(runContext.io()),
        handles(accountHandles),
        limits(adminLimits),
        metricsPage(std::move(page)),
        beforeAnswer(std::move(answerHook)),
        acceptor(io),
        slotFreed(io.get_executor()) {}

  void close() {
    closed = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Closing a stream makes its pending operation fail later, in its own coroutine, so no entry
    // leaves the list during this loop.
    for (beast::tcp_stream* stream : connections) stream->close();
    slotFreed.wakeAll();
  }

  RunContext& run;
  asio::io_context& io;
  const AccountHandles& handles;
  const AdminLimits limits;
  const MetricsPage metricsPage;
  const std::function<bool()> beforeAnswer;
  tcp::acceptor acceptor;
  std::list<beast::tcp_stream*> connections;
  std::size_t serving = 0;  // connections accepted and not yet ended
  WaitList slotFreed;       // woken when one ends
  bool closed = false;
};

namespace {

using SharedState = std::shared_ptr<AdminServerState>;

constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(50);
constexpr auto kLastAcceptRetry = std::chrono::seconds(1);

// Keeps a connection in the list of open ones while it is served, and frees its slot after.
class ConnectionEntry {
 public:
  ConnectionEntry(AdminServerState& state, beast::tcp_stream& stream)
      : state_(state), entry_(state.connections.insert(state.connections.end(), &stream)) {}
  ~ConnectionEntry() {
    state_.connections.erase(entry_);
    --state_.serving;
    state_.slotFreed.wakeOne();
  }
  // A copy would erase the same entry and give the slot back twice.
  ConnectionEntry(const ConnectionEntry&) = delete;
  ConnectionEntry& operator=(const ConnectionEntry&) = delete;

 private:
  AdminServerState& state_;
  std::list<beast::tcp_stream*>::iterator entry_;
};

// "127.0.0.1:8081".
std::string addressText(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

asio::awaitable<void> serveConnection(SharedState state, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Declared after stream and so destroyed before it: the list never keeps a pointer to a dead
  // stream.
  const ConnectionEntry entry(*state, stream);
  // Lives across requests, since a read may take in the first bytes of the next one, which the
  // following round needs.
  beast::flat_buffer buffer;
  for (;;) {
    AdminExchange::Parser parser;
    // Only what a handler reads of a body counts, however long the body says it is.
    parser.body_limit(boost::none);
    stream.expires_after(state->limits.header);
    auto [ec, bytes] = co_await http::async_read_header(stream, buffer, parser,
                                                        asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    // Taken once the header is in, so the idle wait between requests does not count as latency.
    const auto started = std::chrono::steady_clock::now();
    AdminExchange exchange(stream, buffer, parser, state->limits.body);
    co_await answerAdmin(exchange, state->io, state->handles, state->limits.deposit,
                         state->metricsPage, state->beforeAnswer);
    serviceMetrics().adminLatency.observe(std::chrono::steady_clock::now() - started);
    if (!exchange.keepAlive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> acceptConnections(SharedState state) {
  std::chrono::milliseconds retry = kFirstAcceptRetry;
  bool failing = false;
  for (;;) {
    // A connection beyond the bound waits in the listen backlog until one ends.
    while (state->serving >= state->limits.connections && !state->closed) {
      co_await state->slotFreed.asyncWait(asio::as_tuple(asio::use_awaitable));
    }
    if (state->closed) co_return;
    auto [ec, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // close() makes a pending accept fail, so the flag is tested before ec; otherwise a normal
    // stop would be logged as a failure and followed by a pause.
    if (state->closed) co_return;
    if (ec) {
      // Out of descriptors or memory, or a connection reset before it was taken: none of it
      // ends the listener. It tries again after a pause that grows while the failures last.
      if (!failing) logLine("sandbox: admin server: accept: " + ec.message() + " — retrying");
      failing = true;
      if (!co_await sleepUnlessCancelled(state->run, steadyClock(), retry)) co_return;
      // The pauses run 50, 100, 200, 400, 800 and then 1000 ms, as 2 * 800 is cut to the cap; an
      // accept that works sets them back to 50.
      retry = std::min<std::chrono::milliseconds>(2 * retry, kLastAcceptRetry);
      continue;
    }
    if (failing) logLine("sandbox: admin server: accepting again");
    failing = false;
    retry = kFirstAcceptRetry;
    // Counted here, not in ConnectionEntry, so the next test of the bound includes this connection
    // even if its task has not begun; ~ConnectionEntry takes it off again.
    ++state->serving;
    spawnTask(state->run, "admin connection", serveConnection(state, std::move(socket)));
  }
}

}  // namespace

adminServer::adminServer(RunContext& run, const AccountHandles& handles, AdminLimits limits,
                         MetricsPage metricsPage, std::function<bool()> beforeAnswer)
    : state_(std::make_shared<AdminServerState>(run, handles, limits, std::move(metricsPage),
                                                std::move(beforeAnswer))) {}

adminServer::~adminServer() {
  close();
}

Result<void> adminServer::serve(std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  const auto failed = [&endpoint](const boost::system::error_code& ec) {
    return fail("admin listen " + addressText(endpoint) + ": " + ec.message());
  };
  tcp::acceptor& acceptor = state_->acceptor;
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed(ec);
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // The first failed step leaves its reason in ec. The close uses another error code so that the
  // reason survives, and the closed acceptor can be opened again by a later serve.
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return failed(ec);
  }
  spawnTask(state_->run, "admin accept", acceptConnections(state_));
  return {};
}

std::uint16_t adminServer::port() const {
  // Asks the socket, so after serve(0) this is the port the system picked; without an open socket
  // the endpoint comes back empty and the result is 0.
  boost::system::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

std::string adminServer::address() const {
  boost::system::error_code ec;
  return addressText(state_->acceptor.local_endpoint(ec));
}

void adminServer::close() {
  // Captures the state and not this, because the destructor calls close too and the handler may
  // run after the object is gone.
  asio::dispatch(state_->io, [state = state_] { state->close(); });
}

std::unique_ptr<adminServer> newAdminServer(RunContext& run, const AccountHandles& handles,
                                            AdminLimits limits, MetricsPage metricsPage,
                                            std::function<bool()> beforeAnswer) {
  return std::make_unique<adminServer>(run, handles, limits, std::move(metricsPage),
                                       std::move(beforeAnswer));
}

}  // namespace sandbox
