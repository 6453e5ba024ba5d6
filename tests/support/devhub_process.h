#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/process.h"

namespace sandbox::test {

// The real devhub binary, listening on 127.0.0.1 and a free port. Start-up is bounded and
// throws when no "listening on" line comes; the process is killed with the object.
class DevhubProcess {
 public:
  struct Options {
    std::optional<std::string> routesFile;  // --routes
    bool verbose = false;                   // -v
    std::uint16_t port = 0;                 // 0: a free one
  };

  DevhubProcess(const std::string& binary, Options options);
  explicit DevhubProcess(const std::string& binary) : DevhubProcess(binary, Options{}) {}

  std::uint16_t port() const { return port_; }
  // "ws://127.0.0.1:PORT/ws"
  std::string wsUrl() const;
  // "http://127.0.0.1:PORT"
  std::string httpUrl() const;
  Process& process() { return process_; }

 private:
  Process process_;
  std::uint16_t port_ = 0;
};

}  // namespace sandbox::test
