#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace sandbox::test {

// Runs the io_context on the calling thread, a few milliseconds at a time, until the condition
// holds; false when it still did not after the timeout.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace sandbox::test
