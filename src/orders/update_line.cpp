#include "orders/update_line.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sandbox {

namespace asio = boost::asio;

asio::awaitable<bool> UpdateLine::sendInTurn(Envelope env) {
  bool out = false;  // set by the sender before it wakes this task
  add(PendingUpdate{std::move(env), AfterSend::Resume, nullptr, {}, &out});
  // Nothing runs between the entry and the wait, so the waits are in the order of the entries.
  co_await resumed_.asyncWait(asio::as_tuple(asio::use_awaitable));
  co_return out;
}

void UpdateLine::sent(const PendingUpdate& update, bool out) {
  sending_ = false;
  if (update.then != AfterSend::Resume) return;
  *update.out = out;
  resumed_.wakeOne();
}

}  // namespace sandbox
