#include "support/run_until.h"

namespace sandbox::test {

bool runUntil(boost::asio::io_context& io, const std::function<bool()>& condition,
              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A run that found nothing left to do stops the io_context; work added since needs it
    // going again.
    if (io.stopped()) io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace sandbox::test
