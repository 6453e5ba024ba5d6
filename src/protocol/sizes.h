#pragma once

namespace sandbox {

// Rounds to two decimals, halves away from zero.
double roundSize(double v);

}  // namespace sandbox
