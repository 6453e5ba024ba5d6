// The counting work that one market order does in the service, as bench/run-order-load drives
// it (zero fill delay, one route): the reader stamps the command's arrival and counts it, the
// intake counts the final "filled" update with its latency, the publisher counts the fill and
// puts the position envelope through sendEnv's classification, and the writer counts the three
// envelopes it writes (the update, the account and the position) by family.
// bench/run-metrics-cost sets it against the service's CPU per order measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "metrics/service_metrics.h"

namespace {

using namespace sandbox;

void countingOfOneOrder(benchmark::State& state) {
  ServiceMetrics& metrics = serviceMetrics();
  const std::string written[] = {"order", "account", "position"};
  for (auto _ : state) {
    const auto arrived = std::chrono::steady_clock::now();
    metrics.ordersReceived.add(CommandKind::Place);
    metrics.orderEnded(FinalStatus::Filled, arrived);
    metrics.fills.add();
    benchmark::DoNotOptimize(envelopeFamily(written[2]));
    for (const std::string& type : written) {
      benchmark::DoNotOptimize(type.data());
      metrics.envelopesPublished.add(envelopeFamily(type));
    }
  }
}
BENCHMARK(countingOfOneOrder);

}  // namespace

BENCHMARK_MAIN();
