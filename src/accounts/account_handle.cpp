/*
 * Keeps the latest figures of one account and turns them into JSON for the admin API, and carries
 * deposits and resets to the account's publisher. Figures flow out through store(), view() and
 * encodeAccountView(), with the snapshot cached between stores. Changes flow in through request(),
 * which queues them and waits on a reply object shared with the publisher.
 */
#include "accounts/account_handle.h"

#include "async/blocking_pause.h"
#include "async/one_shot_event.h"
#include "json/writer.h"

namespace sandbox {

Result<std::string> encodeAccountView(const accountView& v) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("account_id"_key).string(v.AccountID);
  w.key("venue"_key).string(v.Venue);
  w.key("symbol"_key).string(v.Symbol);
  w.key("starting_balance"_key).number(v.StartingBalance);
  w.key("deposited"_key).number(v.Deposited);
  w.key("realized_pnl"_key).number(v.RealizedPnL);
  w.key("unrealized_pnl"_key).number(v.UnrealizedPnL);
  w.key("balance"_key).number(v.Balance);
  w.key("available_balance"_key).number(v.AvailableBalance);
  w.key("equity"_key).number(v.Equity);
  if (v.TotalFee) w.key("total_fee"_key).number(*v.TotalFee);
  if (v.Funding) w.key("funding"_key).number(*v.Funding);
  w.endObject();
  // The writer calls above go unchecked; a failure shows up here, and the partial text is dropped.
  if (auto done = w.finish(); !done) return std::unexpected(done.error());
  return out;
}

accountHandle::accountHandle(const boost::asio::any_io_executor& executor, std::string id)
    : executor_(executor), id_(std::move(id)), requests_(executor, 0) {}

void accountHandle::store(const Config& cfg, const AccountPayload& account,
                          const positionTracker& tracker) {
  // Assigned in place: the texts are the same each time and keep their storage.
  latest_.AccountID = account.AccountID;
  latest_.Venue = account.Venue;
  latest_.Symbol = cfg.Symbol;
  latest_.StartingBalance = cfg.StartingBalance;
  latest_.Deposited = tracker.deposited();
  latest_.RealizedPnL = tracker.realizedPnL();
  latest_.UnrealizedPnL = account.UnrealizedPnL;
  latest_.Balance = account.Balance;
  latest_.AvailableBalance = account.AvailableBalance;
  latest_.Equity = account.Equity;
  // With the feature off the member stays empty and its key is left out of the JSON; with it on, a
  // fee of 0 is still written.
  latest_.TotalFee = cfg.ChargeFees ? std::optional(tracker.totalFee()) : std::nullopt;
  latest_.Funding =
      cfg.FundingIntervalHours > 0 ? std::optional(tracker.totalFunding()) : std::nullopt;
  stored_ = true;
  // Drops only the handle's own reference: a snapshot already given out stays unchanged with its
  // holders, and the next view() builds a fresh one.
  snap_.reset();
}

ViewPtr accountHandle::view() const {
  if (stored_ && !snap_) snap_ = std::make_shared<const accountView>(latest_);
  return snap_;
}

boost::asio::awaitable<Result<ViewPtr>> accountHandle::request(
    RunContext& run, std::chrono::steady_clock::time_point deadline, accountRequest::Kind kind,
    double amount) {
  // One event bounds both waits below, so time spent handing the request over shortens the time
  // left for the answer.
  OneShotEvent expired(executor_);
  expired.openAt(deadline);
  // Shared because the queued request may outlive this coroutine: the publisher must still be able
  // to read the withdrawn mark after the requester has gone.
  const auto reply = std::make_shared<RequestReply>(executor_);
  accountRequest request{kind, amount, reply};
  const bool handedOver = co_await requests_.push(run, std::move(request), &expired);
  std::optional<ViewPtr> view;
  if (handedOver) view = co_await reply->view.pop(run, &expired);
  if (view) co_return std::move(*view);
  // Unanswered: the publisher applies and answers in one step, so it has not applied it, and
  // now never will.
  reply->withdrawn = true;
  // When the run has ended and the deadline has passed too, the cancellation is what gets
  // reported.
  co_return fail(std::string(run.cancelled() ? kContextCanceled : kDeadlineExceeded));
}

std::shared_ptr<accountHandle> newAccountHandle(const boost::asio::any_io_executor& executor,
                                                std::string id) {
  return std::make_shared<accountHandle>(executor, std::move(id));
}

}  // namespace sandbox
