/*
 * Measures what a set of processes costs over a stretch of work by reading /proc at its start and
 * end. startWatching takes the first samples, which the caller keeps. reportWatched samples the
 * same pids again and prints the CPU time used in between, with the memory then and now.
 */
#include "watched_processes.h"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bare_frames.h"

namespace sandbox::bench {

ProcessSample sample(int pid) {
  ProcessSample s;
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(stat, line);
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  long rssPages = 0;
  // Counting starts at 3, as the pid and the command name come before the cut. Fields 14 and 15
  // are in clock ticks, 24 in pages.
  for (int n = 3; rest >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
    if (n == 24) rssPages = std::stol(field);
  }
  s.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  s.rss = rssPages * sysconf(_SC_PAGESIZE);
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string entry; std::getline(status, entry);) {
    // stol stops at the unit, so "VmHWM: 2048 kB" gives 2097152 bytes. Without such a line the
    // peak stays 0.
    if (entry.starts_with("VmHWM:")) s.peak = std::stol(entry.substr(6)) * 1024;
  }
  return s;
}

std::vector<Watched> startWatching(const std::vector<int>& pids) {
  std::vector<Watched> watched;
  for (int pid : pids) watched.push_back({pid, sample(pid)});
  watched.push_back({static_cast<int>(::getpid()), sample(static_cast<int>(::getpid()))});
  return watched;
}

void reportWatched(const std::vector<Watched>& watched, double seconds, std::uint64_t answered,
                   std::optional<double> frameMicros) {
  for (const Watched& w : watched) {
    const ProcessSample now = sample(w.pid);
    const double cpu = now.cpu - w.start.cpu;
    // For instance, 3 CPU seconds over a 10 s run are 30 % of a core, and 60000 answers make that
    // 50 µs each, or 20000/s per core. With no answers both figures print as 0.
    const double perAnswer = answered > 0 ? cpu / static_cast<double>(answered) : 0;
    fmt::print(
        "  pid {}{}: {:.0f} % of one core, {:.1f} µs of CPU per answer{} ({:.0f}/s per core), "
        "resident {:.1f} MiB (was {:.1f} MiB, at most {:.1f} MiB since it started)\n",
        w.pid, w.pid == ::getpid() ? " (this driver)" : "", cpu / seconds * 100, perAnswer * 1e6,
        inBareFrames(perAnswer * 1e6, frameMicros), perAnswer > 0 ? 1 / perAnswer : 0,
        static_cast<double>(now.rss) / 1048576, static_cast<double>(w.start.rss) / 1048576,
        static_cast<double>(now.peak) / 1048576);
  }
}

}  // namespace sandbox::bench
