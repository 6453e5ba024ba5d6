/*
 * Holds the process's one set of counts, sorts envelope types into families and records how orders
 * end.
 */
#include "metrics/service_metrics.h"

namespace sandbox {
namespace {

// constinit sets it up at compile time, so other static initialisers can count too.
constinit ServiceMetrics processMetrics;

}  // namespace

EnvelopeFamily envelopeFamily(std::string_view type) {
  using enum EnvelopeFamily;
  // The first letter tells the six apart, but for the two that start with "t".
  EnvelopeFamily family = Other;
  // front on an empty view is undefined, so an empty type takes the default.
  switch (type.empty() ? '\0' : type.front()) {
    case 't':
      family = type.size() == 6 ? Ticker : Trade;
      break;
    case 's':
      family = Snapshot;
      break;
    case 'o':
      family = Order;
      break;
    case 'a':
      family = Account;
      break;
    case 'p':
      family = Position;
      break;
    default:
      return Other;
  }
  // The guess must match the whole label: a type of "system" is guessed as Snapshot and ends as
  // Other.
  return type == kEnvelopeFamilyLabels[static_cast<std::size_t>(family)] ? family : Other;
}

void ServiceMetrics::orderEnded(FinalStatus status, std::chrono::steady_clock::time_point arrived) {
  finalUpdates.add(status);
  orderLatency.observe(std::chrono::steady_clock::now() - arrived);
}

ServiceMetrics& serviceMetrics() {
  return processMetrics;
}

}  // namespace sandbox
