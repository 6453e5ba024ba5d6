/*
 * Chooses between the plain socket, built here, and the TLS one, left to makeTlsHubSocket.
 */
#include "hub/basic_hub_socket.h"

namespace sandbox {

std::unique_ptr<HubSocket> makeHubSocket(const boost::asio::any_io_executor& executor, bool tls) {
  if (tls) return makeTlsHubSocket(executor);
  return std::make_unique<hub_socket_detail::BasicHubSocket<false>>(executor);
}

}  // namespace sandbox
