#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace sandbox {

// Tells whether a key (an account id, a source name) is seen for the first time, for log
// lines written once per key. Keys come from outside, so at most `limit` are remembered: past
// it no key is new any more, and the one call that reached the limit is told so, so that the
// caller can say that further keys go unnamed.
class FirstSeen {
 public:
  enum class Verdict { Seen, First, FirstAndFull };

  explicit FirstSeen(std::size_t limit) : limit_(limit) {}

  Verdict note(std::string_view key);

 private:
  std::size_t limit_;
  std::unordered_set<std::string> keys_;
  bool full_ = false;
};

}  // namespace sandbox
