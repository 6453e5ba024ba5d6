/*
 * Passes saves and commits on to the account store and turns a failure of either into the end of
 * the run, through stop().
 */
#include "accounts/kept_state.h"

#include "base/log.h"

namespace sandbox {

namespace {

constexpr std::chrono::milliseconds kCommitAtTheLatest{100};

}  // namespace

bool KeptState::save(const std::string& accountID, const AccountRecord& record) {
  if (store_ == nullptr) return true;
  if (auto saved = store_->save(accountID, record); !saved) return stop(saved.error());
  return true;
}

bool KeptState::commit() {
  // Nothing pending counts as success, so calling this often costs no empty commits.
  if (store_ == nullptr || !store_->pending()) return true;
  if (auto committed = store_->commit(); !committed) return stop(committed.error());
  return true;
}

boost::asio::awaitable<void> runStateCommits(RunContext& run, KeptState& kept, Clock& clock) {
  for (;;) {
    const bool slept = co_await sleepUnlessCancelled(run, clock, kCommitAtTheLatest);
    // A failed commit ends the loop, since stop() has already failed the run.
    if (!slept || !kept.commit()) co_return;
  }
}

bool KeptState::stop(const Error& error) {
  logLine("sandbox: " + error.text +
          "; the service stops, so that nothing is announced that a restart would not know");
  run_.fail();
  return false;
}

}  // namespace sandbox
