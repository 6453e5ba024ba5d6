/*
 * Remembers a key before its line is logged, so the key that fills the set also logs whenFull_.
 */
#include "base/once_per_key_log.h"

#include "base/log.h"

namespace sandbox {

bool OncePerKeyLog::remember(std::string_view key) {
  if (keys_.size() >= limit_ || keys_.contains(key)) return false;
  keys_.emplace(key);
  return true;
}

void OncePerKeyLog::write(const std::string& line) const {
  logLine(line);
  if (keys_.size() == limit_) logLine(whenFull_);
}

}  // namespace sandbox
