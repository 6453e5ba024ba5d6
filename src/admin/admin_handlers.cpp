/*
 * Routes an admin request by path and method and answers with the account list, the metrics page
 * or the outcome of a deposit or reset. The checks run in a fixed order: beforeAnswer, the path,
 * the method, the account and, for a deposit, its body. Deposits and resets meet in
 * applyAndAnswer, which drains the body, passes the request to the account's handle and encodes
 * the view that comes back. Refusals leave unread body bytes to the exchange, which drops them
 * before it writes.
 */
#include "admin/admin_handlers.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "admin/admin_deposit.h"
#include "admin/admin_paths.h"
#include "admin/deposit_body.h"
#include "json/writer.h"

namespace sandbox {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The Prometheus text exposition format.
constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Only this much of a deposit's body is read.
constexpr std::size_t kDepositBodyLimit = 1024;
// The same limit is written out in kBadAmount, so the two must change together.
constexpr double kMaxDeposit = 1e12;
constexpr std::string_view kBadBody = R"(body must be JSON like {"amount": 1000})";
constexpr std::string_view kBadAmount = "amount must be greater than 0 and at most 1000000000000";

// {"error": message}
asio::awaitable<void> writeError(AdminExchange& exchange, http::status status,
                                 std::string_view message) {
  std::string json;
  JsonWriter w(json);
  w.beginObject().key("error"_key).string(message).endObject();
  // writeJSON takes a Result because other answers can fail to encode; this one always holds text.
  const Result<std::string> encoded = std::move(json);
  co_await exchange.writeJSON(status, encoded);
}

Result<std::string> encodeAccountList(const AccountHandles& handles) {
  std::vector<ViewPtr> views;
  for (const auto& [id, handle] : handles) {
    // An account whose handle gives no view is left out of the list.
    if (ViewPtr view = handle->view()) views.push_back(std::move(view));
  }
  // Sorting by account id makes the list's order independent of how the handles are iterated.
  std::ranges::sort(views, {},
                    [](const ViewPtr& view) -> const std::string& { return view->AccountID; });
  std::string out;
  JsonWriter w(out);
  w.beginArray();
  for (const ViewPtr& view : views) {
    const auto encoded = encodeAccountView(*view);
    // One view that cannot be encoded fails the whole list, and writeJSON turns that into a 500
    // answer instead of a partial array.
    if (!encoded) return std::unexpected(encoded.error());
    w.raw(*encoded);
  }
  w.endArray();
  return out;
}

// Hands the request to the account's publisher once the body has been read to its end, and
// answers with the snapshot after it.
asio::awaitable<void> applyAndAnswer(AdminExchange& exchange, asio::io_context& io,
                                     const std::shared_ptr<accountHandle> handle,
                                     std::chrono::steady_clock::duration wait,
                                     accountRequest::Kind kind, double amount) {
  // The rest of the body goes first, so that only the end of the connection wakes its watch.
  const bool drained = co_await exchange.discardBody();
  // The connection has failed, so the account is left untouched and no answer is tried.
  if (!drained) co_return;
  // The clock starts only after the body is drained, so a slow upload does not use up the time for
  // the account.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto view =
      co_await requestWhileConnected(io, exchange.socket(), *handle, deadline, kind, amount);
  // Every failure of the request gets this one answer, whether the wait ran out or something else
  // stopped it.
  if (!view) {
    co_await writeError(exchange, http::status::service_unavailable, "account is busy, try again");
    co_return;
  }
  const auto encoded = encodeAccountView(**view);
  co_await exchange.writeJSON(http::status::ok, encoded);
}

}  // namespace

asio::awaitable<void> handleAccounts(AdminExchange& exchange, const AccountHandles& handles) {
  const auto list = encodeAccountList(handles);
  co_await exchange.writeJSON(http::status::ok, list);
}

asio::awaitable<void> handleDeposit(AdminExchange& exchange, asio::io_context& io,
                                    std::shared_ptr<accountHandle> handle,
                                    std::chrono::steady_clock::duration depositWait) {
  // The decoder sees at most the first 1024 bytes; a longer body is judged by that part alone.
  const auto body = co_await exchange.readBody(kDepositBodyLimit);
  if (!body) co_return;
  const auto deposit = decodeDepositBody(*body);
  if (!deposit) {
    co_await writeError(exchange, http::status::bad_request, kBadBody);
    co_return;
  }
  // Also false for NaN.
  if (!(deposit->amount > 0 && deposit->amount <= kMaxDeposit)) {
    co_await writeError(exchange, http::status::bad_request, kBadAmount);
    co_return;
  }
  // The handle is passed on by value, so this shared ownership keeps the account's handle alive
  // while the coroutine is suspended.
  co_await applyAndAnswer(exchange, io, std::move(handle), depositWait, accountRequest::Deposit,
                          deposit->amount);
}

asio::awaitable<void> answerAdmin(AdminExchange& exchange, asio::io_context& io,
                                  const AccountHandles& handles,
                                  std::chrono::steady_clock::duration depositWait,
                                  const MetricsPage& metricsPage,
                                  const std::function<bool()>& beforeAnswer) {
  // What the answer shows of the accounts is kept first; nothing else can run before it is
  // read.
  if (beforeAnswer && !beforeAnswer()) {
    // This comes before the path is matched, so even an unknown path gets 503 while beforeAnswer
    // refuses.
    co_await writeError(exchange, http::status::service_unavailable, "the service is stopping");
    co_return;
  }
  const AdminPath route = matchAdminPath(exchange.request().target());
  // Without a metrics page its path looks unknown: any method gets 404 there, not 405.
  if (route.kind == AdminPath::NotFound || (route.kind == AdminPath::Metrics && !metricsPage)) {
    co_await exchange.writeText(http::status::not_found, "404 page not found\n", "");
    co_return;
  }
  // A path accepts exactly one method, compared as it is: HEAD is refused where GET is expected.
  // The Allow header names the accepted one.
  if (exchange.request().method() != route.method) {
    const std::string_view allow = http::to_string(route.method);
    co_await exchange.writeText(http::status::method_not_allowed, "Method Not Allowed\n", allow);
    co_return;
  }
  switch (route.kind) {
    case AdminPath::Accounts:
      co_await handleAccounts(exchange, handles);
      break;
    case AdminPath::Metrics:
      co_await exchange.writeOk(kMetricsContentType, metricsPage());
      break;
    case AdminPath::Deposit:
    case AdminPath::Reset: {
      // The account is looked for before the body.
      const auto found = handles.find(route.accountID);
      // An unknown account is answered with 404 whatever the body holds, even if the amount is
      // invalid too.
      if (found == handles.end()) {
        co_await writeError(exchange, http::status::not_found, "unknown account");
      } else if (route.kind == AdminPath::Deposit) {
        co_await handleDeposit(exchange, io, found->second, depositWait);
      } else {
        // A reset's body is ignored.
        co_await applyAndAnswer(exchange, io, found->second, depositWait, accountRequest::Reset, 0);
      }
      break;
    }
    case AdminPath::NotFound:  // answered above
      break;
  }
}

}  // namespace sandbox
