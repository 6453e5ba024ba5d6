#include "hub/tcp_counters.h"

// The kernel's own header: it has the byte counters that the C library's copy lacks.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace sandbox {

TcpCounters readTcpCounters(int descriptor) {
  tcp_info info{};
  socklen_t size = sizeof(info);
  int unacknowledged = 0;
  int unread = 0;
  if (descriptor < 0 || ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received) ||
      ::ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0 ||
      ::ioctl(descriptor, SIOCINQ, &unread) != 0) {
    return {};
  }
  return {.known = true,
          .received = info.tcpi_bytes_received,
          .unacknowledged = static_cast<std::uint64_t>(unacknowledged),
          .unread = static_cast<std::uint64_t>(unread)};
}

}  // namespace sandbox
