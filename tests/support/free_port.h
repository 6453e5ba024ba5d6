#pragma once

#include <cstdint>

namespace sandbox::test {

// A loopback port that nothing listened on a moment ago, for a process under test to bind.
std::uint16_t freePort();

}  // namespace sandbox::test
