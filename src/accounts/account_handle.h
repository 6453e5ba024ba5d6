#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "accounts/account_payload.h"
#include "accounts/position_tracker.h"
#include "async/bounded_queue.h"
#include "async/run_context.h"
#include "base/error.h"
#include "config/config.h"

namespace sandbox {

// An immutable snapshot of one account, as the admin API shows it.
struct accountView {
  std::string AccountID;
  std::string Venue;
  std::string Symbol;
  double StartingBalance = 0;
  double Deposited = 0;
  double RealizedPnL = 0;
  double UnrealizedPnL = 0;
  double Balance = 0;
  double AvailableBalance = 0;
  double Equity = 0;
  // Only with the feature on: fees charged since start (charge_fees), funding received since
  // start (funding_interval_hours; negative: paid).
  std::optional<double> TotalFee;
  std::optional<double> Funding;
};

// The JSON object, every member always written but the optional ones, which are written when
// set.
Result<std::string> encodeAccountView(const accountView& view);

using ViewPtr = std::shared_ptr<const accountView>;

// Where the publisher answers a deposit or reset: the snapshot after it. A requester that
// stopped waiting marks it withdrawn, and the publisher then drops the request unapplied, so a
// request is either applied and answered, or refused and never applied.
struct RequestReply {
  explicit RequestReply(const boost::asio::any_io_executor& executor) : view(executor, 1) {}
  BoundedQueue<ViewPtr> view;
  bool withdrawn = false;
};

// A change handed to the account's publisher, with where its answer goes: a deposit of the
// amount, or a reset to the starting balance, flat.
struct accountRequest {
  enum Kind { Deposit, Reset };
  Kind kind = Deposit;
  double amount = 0;
  std::shared_ptr<RequestReply> reply;
};

// Joins the admin API to one account's publisher: the publisher stores the account's figures
// after every account envelope, and the snapshot is made from them only when one is asked for;
// it takes deposits and resets hand to hand. Used on the io thread only.
class accountHandle {
 public:
  accountHandle(const boost::asio::any_io_executor& executor, std::string id);

  const std::string& id() const { return id_; }

  // Keeps the account's figures from the account payload and the tracker.
  void store(const Config& cfg, const AccountPayload& account, const positionTracker& tracker);
  // A snapshot of the figures last stored; none before the publisher's first store.
  ViewPtr view() const;
  // The requests waiting for the publisher; it takes them only while it waits for events.
  BoundedQueue<accountRequest>& requests() { return requests_; }

  // Hands a deposit or reset to the publisher and returns the snapshot after it. Fails with
  // "context deadline exceeded" when the publisher has not answered by the deadline, and with
  // "context canceled" when the run ends first; a request that failed is withdrawn and never
  // applied.
  boost::asio::awaitable<Result<ViewPtr>> request(RunContext& run,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  accountRequest::Kind kind, double amount = 0);

 private:
  boost::asio::any_io_executor executor_;
  std::string id_;
  BoundedQueue<accountRequest> requests_;
  accountView latest_;
  bool stored_ = false;
  mutable ViewPtr snap_;  // made from latest_ when asked for; reset by each store
};

std::shared_ptr<accountHandle> newAccountHandle(const boost::asio::any_io_executor& executor,
                                                std::string id);

// Handle id ("account-1" for the empty account id) to handle; complete before the admin API
// starts and not changed afterwards.
using AccountHandles = std::unordered_map<std::string, std::shared_ptr<accountHandle>>;

}  // namespace sandbox
