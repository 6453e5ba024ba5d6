/*
 * Subscribes to a set of topic patterns and prints what arrives until a count is reached, the run
 * is stopped or the connection fails. All subscriptions are made before the first envelope is
 * read.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "hub_session.h"
#include "output.h"

namespace sandbox::ctl {

namespace asio = boost::asio;

namespace {

// Everything the venue publishes, and the commands it takes.
std::vector<std::string> venuePatterns(const std::string& venue) {
  // Venue "sim" gives "market.sim.>", "order.sim.>" and so on.
  std::vector<std::string> patterns;
  for (const char* family : {"market", "order", "account", "position"}) {
    patterns.push_back(std::string(family) + "." + venue + ".>");
  }
  return patterns;
}

}  // namespace

asio::awaitable<int> runWatch(RunContext& run, Options options, HubSettings settings) {
  HubClient client(run, clientOptions(settings));
  const std::optional<int> failed = co_await openHub(run, client, settings);
  if (failed) co_return *failed;
  // Patterns from the command line replace the venue's set, they do not add to it.
  const std::vector<std::string> patterns =
      options.patterns.empty() ? venuePatterns(settings.venue) : options.patterns;
  for (const std::string& pattern : patterns) {
    // The subscription takes its text by move, so it gets a copy and the list stays intact.
    std::string frame = pattern;
    const Result<void> subscribed = co_await client.subscribe(std::move(frame));
    if (!subscribed)
      co_return run.cancelled() ? kDone : endedStatus(run, subscribed.error(), settings);
  }
  EnvelopePrinter printer(options.json);
  std::uint64_t printed = 0;
  // Without a count the loop has no end of its own; a count of 0 returns right after subscribing.
  while (!options.count || printed < *options.count) {
    const Result<std::optional<Received>> next = co_await client.next();
    // Stopping a watch by a signal is its normal end.
    if (!next) co_return run.cancelled() ? kDone : endedStatus(run, next.error(), settings);
    // An empty result carries no envelope and does not use up the count.
    if (!*next) continue;
    printer.print(**next);
    ++printed;
  }
  co_return kDone;
}

}  // namespace sandbox::ctl
