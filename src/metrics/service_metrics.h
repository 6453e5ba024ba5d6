#pragma once

#include <array>
#include <chrono>
#include <string_view>

#include "metrics/counter.h"
#include "metrics/histogram.h"
#include "protocol/order_command.h"

namespace sandbox {

// The label values of each family, in the order of its enum's values. Every label comes from
// one of these fixed sets, never from text that came from outside.

// By CommandKind.
inline constexpr std::array<std::string_view, 5> kCommandKindLabels{"new", "cancel", "expiry",
                                                                    "reprice", "resize"};

// How an order the service took ended. A refused command is counted as an exception instead.
enum class FinalStatus { Filled, Cancelled, Liquidated };
inline constexpr std::array<std::string_view, 3> kFinalStatusLabels{"filled", "cancelled",
                                                                    "liquidated"};

// Why a command was refused: a class of the exception's message.
enum class RefusalReason {
  Invalid,         // a number or a meta member missing or out of range
  NotTracked,      // a cancel or change of an order the account does not have open
  ReduceOnly,      // a reduce-only order that would not reduce the position
  Margin,          // beyond the margin left
  OpenOrderLimit,  // the account has too many open orders
  TooLarge,        // the command itself is too large
  AccountBusy,     // the account's order queue was full
};
inline constexpr std::array<std::string_view, 7> kRefusalReasonLabels{
    "invalid",          "not_tracked", "reduce_only", "margin",
    "open_order_limit", "too_large",   "account_busy"};

// What an envelope the service publishes carries: its type.
enum class EnvelopeFamily { Ticker, Snapshot, Trade, Order, Account, Position, Other };
inline constexpr std::array<std::string_view, 7> kEnvelopeFamilyLabels{
    "ticker", "snapshot", "trade", "order", "account", "position", "other"};

// The family of an envelope type, found without a lookup: the service sends only the six types
// above, and anything else is "other".
EnvelopeFamily envelopeFamily(std::string_view type);

// Where the route changes applied to the accounts came from: a changes envelope, or a fetch of
// every route.
enum class RouteSource { Change, Fetch };
inline constexpr std::array<std::string_view, 2> kRouteSourceLabels{"change", "fetch"};

// What the service counts while it runs. Each writer bumps its counters with relaxed atomics,
// without a lock or an allocation; a scrape reads them all.
struct ServiceMetrics {
  // Order commands for a simulated account, by what they ask (busy refusals included).
  EnumCounters<CommandKind, kCommandKindLabels.size()> ordersReceived;
  EnumCounters<FinalStatus, kFinalStatusLabels.size()> finalUpdates;
  EnumCounters<RefusalReason, kRefusalReasonLabels.size()> exceptions;
  Counter fills;  // executions applied to an account, partial ones included
  Counter deposits;
  AmountCounter depositedAmount;
  // Written to the hub (an envelope sent again on a new connection counts again), and dropped
  // for want of room on the outbound queue.
  EnumCounters<EnvelopeFamily, kEnvelopeFamilyLabels.size()> envelopesPublished;
  EnumCounters<EnvelopeFamily, kEnvelopeFamilyLabels.size()> envelopesDropped;
  Gauge hubLinkUp;  // 1 while a connection is subscribed
  Counter hubConnects;
  Counter hubReconnects;
  Gauge hubReconnectBackoffSeconds;  // the wait before the next attempt; 0 while connected
  EnumCounters<RouteSource, kRouteSourceLabels.size()> routeChangesApplied;
  // From a new order's arrival to its final update handed to the outbound queue.
  LatencyHistogram orderLatency;
  LatencyHistogram adminLatency;

  // Counts an order's final update, handed to the outbound queue now, and its time since the
  // command arrived.
  void orderEnded(FinalStatus status, std::chrono::steady_clock::time_point arrived);
};

// The process's one set of counts, as it has one log: every part of the service writes here.
ServiceMetrics& serviceMetrics();

}  // namespace sandbox
