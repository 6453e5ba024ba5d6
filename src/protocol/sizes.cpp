/*
 * Rounds through a scaled whole number: 0.125 becomes 12.5, then 13, then 0.13.
 */
#include "protocol/sizes.h"

#include <cmath>

namespace sandbox {

double roundSize(double v) {
  return std::round(v * 100) / 100;
}

}  // namespace sandbox
