#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace sandbox {

// Writes a log line the first time a key (an account id, a source name) comes, and never again
// for that key. Keys come from outside, so at most `limit` are remembered: the one that reaches
// the limit is followed by `whenFull`, and later keys are not logged. A key seen before costs a
// lookup, no allocation.
class OncePerKeyLog {
 public:
  OncePerKeyLog(std::size_t limit, std::string whenFull)
      : limit_(limit), whenFull_(std::move(whenFull)) {}

  // line() builds the line; it is called only when the line is written.
  template <typename MakeLine>
  void note(std::string_view key, MakeLine&& line) {
    if (!remember(key)) return;
    write(line());
  }

 private:
  // True when the key is new and there was room to remember it.
  bool remember(std::string_view key);
  void write(const std::string& line) const;

  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  std::size_t limit_;
  std::string whenFull_;
  std::unordered_set<std::string, Hash, std::equal_to<>> keys_;
};

}  // namespace sandbox
