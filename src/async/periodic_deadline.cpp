/*
 * Steps a due time by whole periods past now: with period 10, due 20 and now 47, it lands on 50.
 */
#include "async/periodic_deadline.h"

namespace sandbox {

void PeriodicDeadline::advance(Clock::time_point now) {
  next_ += period_;
  if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
}

}  // namespace sandbox
