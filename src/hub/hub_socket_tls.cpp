/*
 * Builds the TLS instance of the socket template, which makeHubSocket returns for tls.
 */
#include "hub/basic_hub_socket.h"

namespace sandbox {

std::unique_ptr<HubSocket> makeTlsHubSocket(const boost::asio::any_io_executor& executor) {
  return std::make_unique<hub_socket_detail::BasicHubSocket<true>>(executor);
}

}  // namespace sandbox
