#include "orders/update_line.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sandbox {

namespace asio = boost::asio;

asio::awaitable<bool> UpdateLine::sendInTurn(Envelope env) {
  const std::uint64_t ticket = resumesAdded_++;
  add(PendingUpdate{std::move(env), AfterSend::Resume, nullptr, {}});
  // Nothing runs between the entry and the wait, so the waits are in the order of the entries.
  co_await resumed_.asyncWait(asio::as_tuple(asio::use_awaitable));
  co_return ticket < firstDropped_;
}

void UpdateLine::sent(const PendingUpdate& update, bool out) {
  sending_ = false;
  if (update.then != AfterSend::Resume) return;
  // Once one is dropped, so is every later one: only the end of the run drops them.
  if (!out && firstDropped_ > resumesDone_) firstDropped_ = resumesDone_;
  ++resumesDone_;
  resumed_.wakeOne();
}

}  // namespace sandbox
