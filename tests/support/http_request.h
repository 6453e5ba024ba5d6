#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sandbox::test {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One HTTP/1.1 request to 127.0.0.1:PORT on a fresh connection, bounded by a few seconds;
// throws std::runtime_error when it fails.
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& body = {});

}  // namespace sandbox::test
