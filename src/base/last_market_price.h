#pragma once

#include "base/atomic_double.h"

namespace sandbox {

// The last market price, shared by the market feed (its only writer) and the order and
// position tasks.
using MarketPrice = AtomicDouble;

}  // namespace sandbox
