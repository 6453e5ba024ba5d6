/*
 * Once full_ is set every key counts as Seen: with limit 2, two new keys give First, then
 * FirstAndFull.
 */
#include "base/first_seen.h"

namespace sandbox {

FirstSeen::Verdict FirstSeen::note(std::string_view key) {
  if (full_ || keys_.contains(std::string(key))) return Verdict::Seen;
  keys_.emplace(key);
  if (keys_.size() < limit_) return Verdict::First;
  full_ = true;
  return Verdict::FirstAndFull;
}

}  // namespace sandbox
