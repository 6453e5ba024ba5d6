// devhub: a local stand-in for the message hub. It serves the WebSocket publish/subscribe
// contract that the sandbox relies on, and GET /routes from a file.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "hub.h"
#include "listener.h"
#include "options.h"

namespace asio = boost::asio;

namespace sandbox::devhub {
namespace {

std::string endpointText(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

int run(const Options& options) {
  if (options.routesPath) {
    if (auto routes = readWholeFile(*options.routesPath); !routes) {
      logLine("devhub: routes: " + routes.error().text);
      return 1;
    }
  }
  // The hub outlives the io_context, whose destruction ends the abandoned connections.
  Hub hub;
  // One thread, without locks: nothing runs beside the io thread.
  asio::io_context io(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE);
  auto acceptor = openAcceptor(io.get_executor(), options);
  if (!acceptor) {
    logLine("devhub: " + acceptor.error().text);
    return 1;
  }
  logLine("devhub: listening on " + endpointText(acceptor->local_endpoint()));

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  asio::co_spawn(io, acceptConnections(*acceptor, hub, options), asio::detached);
  io.run();
  logLine("devhub: stopped");
  return 0;
}

}  // namespace
}  // namespace sandbox::devhub

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = sandbox::devhub::parseOptions(args);
  if (const auto* exit = std::get_if<sandbox::devhub::OptionsExit>(&parsed)) {
    std::fputs(exit->text.c_str(), stderr);
    return exit->status;
  }
  return sandbox::devhub::run(std::get<sandbox::devhub::Options>(parsed));
}
