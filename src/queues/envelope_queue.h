#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>

#include "async/bounded_queue.h"
#include "async/run_context.h"
#include "metrics/service_metrics.h"
#include "protocol/envelope.h"

namespace sandbox {

inline std::size_t queuedBytes(const Envelope& env) {
  return env.Topic.size() + env.Payload.size();
}

using EnvelopeQueue = BoundedQueue<Envelope>;

// The outbound queue holds at most 256 envelopes and 32 MiB of them (one larger envelope
// passes alone).
inline constexpr std::size_t kOutboundCapacity = 256;
inline constexpr std::size_t kOutboundBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kChangesCapacity = 32;

// Best-effort hand-over: puts the envelope on the queue when there is room at this moment,
// otherwise drops it, and counts the drop. Never waits.
inline void sendEnv(const RunContext& run, EnvelopeQueue& queue, Envelope env) {
  if (run.cancelled()) return;
  const EnvelopeFamily family = envelopeFamily(env.Type);
  if (!queue.tryPush(std::move(env))) serviceMetrics().envelopesDropped.add(family);
}

// Waiting hand-over for envelopes that must not be lost (order updates, account envelopes):
// waits for room; false when the run ended first and the envelope was dropped.
inline boost::asio::awaitable<bool> sendOrderEnv(RunContext& run, EnvelopeQueue& queue,
                                                 Envelope env) {
  return queue.push(run, std::move(env));
}

}  // namespace sandbox
