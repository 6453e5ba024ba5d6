#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "async/clock.h"
#include "async/run_context.h"
#include "state/account_store.h"

namespace sandbox {

// The state file as the running service uses it. Every change of an account is saved at once,
// into the open transaction; the transaction is committed before anything that could announce
// a change leaves the process: before the hub link writes a frame, before the admin API
// answers, and at the latest after a tenth of a second. So a burst of fills shares one commit,
// and a change that was announced is always in the file. A save or commit that fails stops the
// service (the log says why), so that nothing more is announced that a restart would not know.
// Without a file both do nothing. Used on the io thread only.
class KeptState {
 public:
  KeptState(RunContext& run, AccountStore* store) : run_(run), store_(store) {}

  // False when the change cannot be saved: it must not be made.
  bool save(const std::string& accountID, const AccountRecord& record);
  // False when what was saved cannot be committed: nothing may be announced.
  bool commit();

  bool on() const { return store_ != nullptr; }

 private:
  bool stop(const Error& error);

  RunContext& run_;
  AccountStore* store_;
};

// Commits what was saved every tenth of a second on the clock, so the file keeps up while
// nothing is announced (the hub away, say), until the run is cancelled.
boost::asio::awaitable<void> runStateCommits(RunContext& run, KeptState& kept, Clock& clock);

}  // namespace sandbox
