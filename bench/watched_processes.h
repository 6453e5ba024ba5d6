#pragma once

#include <optional>
#include <vector>

namespace sandbox::bench {

// CPU seconds, resident bytes and the most it was resident of a process, from /proc.
struct ProcessSample {
  double cpu = 0;
  long rss = 0;
  long peak = 0;
};

ProcessSample sample(int pid);

struct Watched {
  int pid;
  ProcessSample start;
};

// The processes given, then this driver itself, whose CPU shares the machine with them.
std::vector<Watched> startWatching(const std::vector<int>& pids);

// CPU and memory of each watched process over the run, and its CPU time per message answered
// (an order's "filled" update, or an echo): how many a second one core of it could take. With
// the anchor, the CPU per answer is also given in bare frames.
void reportWatched(const std::vector<Watched>& watched, double seconds, std::uint64_t answered,
                   std::optional<double> frameMicros);

}  // namespace sandbox::bench
