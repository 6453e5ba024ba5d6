#pragma once

#include <string>

namespace sandbox::ctl {

// A price or quantity as a trader reads it: rounded to 12 significant digits, which drops the
// noise that sums of binary fractions leave (0.33999999999999997 is 0.34), then the shortest
// decimal text of that, without an exponent ("100500", "0.001"). Only magnitudes below 1e-6 or
// from 1e15 on, far outside any market, keep an exponent. Every price and quantity sandboxctl
// prints goes through it.
std::string decimalText(double value);

}  // namespace sandbox::ctl
