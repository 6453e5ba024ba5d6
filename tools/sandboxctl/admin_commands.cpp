/*
 * Carries out the accounts, deposit, reset and stats commands against the admin API, each ending
 * in kDone or kFailed. They all go through request, which prints the reason itself when no 200
 * answer comes, so its callers just return kFailed. A 200 body is then decoded and printed, and
 * one that cannot be decoded is reported as an unexpected answer.
 */
#include <simdjson.h>

#include <chrono>
#include <string>

#include "account_table.h"
#include "admin_client.h"
#include "commands.h"
#include "json/writer.h"
#include "metrics_page.h"
#include "number_text.h"
#include "output.h"
#include "stats_text.h"

namespace sandbox::ctl {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// A deposit may wait up to 3 seconds for its account; the API then answers 503.
constexpr auto kRequestLimit = 10s;

// Cuts one final newline, so that printLine gets the table without it; an empty table passes
// through unchanged.
void printTable(const std::string& table) {
  printLine(std::string_view(table).substr(0, table.size() - (table.ends_with('\n') ? 1 : 0)));
}

// The answer's body when the API answered 200; otherwise prints why not.
asio::awaitable<std::optional<std::string>> request(std::uint16_t port, std::string what,
                                                    std::string method, std::string target,
                                                    std::string body) {
  const Result<AdminAnswer> answer = co_await adminRequest(
      port, std::move(method), std::move(target), std::move(body), kRequestLimit);
  // No HTTP answer came at all, so the message names the address. A refusal below names the
  // command instead, as in "deposit: 404 unknown account".
  if (!answer) {
    printError("admin API 127.0.0.1:" + std::to_string(port) + ": " + answer.error().text);
    co_return std::nullopt;
  }
  if (answer->status != 200) {
    simdjson::dom::parser parser;
    printError(what + ": " + refusalText(answer->status, answer->body, parser));
    co_return std::nullopt;
  }
  co_return answer->body;
}

// Posts a deposit or reset and prints what was done and the account after it.
asio::awaitable<int> changeAccount(std::uint16_t port, std::string what, std::string target,
                                   std::string body, std::string done) {
  const std::optional<std::string> answer =
      co_await request(port, what, "POST", std::move(target), std::move(body));
  if (!answer) co_return kFailed;
  simdjson::dom::parser parser;
  const auto view = decodeAccount(*answer, parser);
  // The API has already answered 200 here, so kFailed means that the answer was unreadable, not
  // that the change was refused.
  if (!view) {
    printError(what + ": unexpected answer: " + view.error().text);
    co_return kFailed;
  }
  // The id comes from the API's answer, not from the command line, which is why the text in done
  // ends with a space.
  printLine(done + view->AccountID);
  const std::vector<accountView> accounts{*view};
  printTable(accountTable(accounts));
  co_return kDone;
}

}  // namespace

asio::awaitable<int> runAccounts(std::uint16_t port) {
  const std::optional<std::string> body =
      co_await request(port, "accounts", "GET", "/sandbox/accounts", "");
  if (!body) co_return kFailed;
  simdjson::dom::parser parser;
  const auto accounts = decodeAccountList(*body, parser);
  if (!accounts) {
    printError("accounts: unexpected answer: " + accounts.error().text);
    co_return kFailed;
  }
  // With no accounts this still prints the header line.
  printTable(accountTable(*accounts));
  co_return kDone;
}

asio::awaitable<int> runDeposit(std::uint16_t port, Options options) {
  const std::string account = options.account.value_or("");
  std::string amount;
  // JSON has no form for infinity or NaN, so such an amount is turned down before any request is
  // sent.
  if (!appendDouble(amount, options.value)) {
    printError("deposit: the amount must be a finite number");
    co_return kFailed;
  }
  // The amount is written twice: as a JSON number for the API and through decimalText for the
  // person reading the result.
  co_return co_await changeAccount(port, "deposit", accountTarget(account, "deposit"),
                                   "{\"amount\":" + amount + "}",
                                   "deposited " + decimalText(options.value) + " into ");
}

asio::awaitable<int> runReset(std::uint16_t port, Options options) {
  const std::string account = options.account.value_or("");
  co_return co_await changeAccount(port, "reset", accountTarget(account, "reset"), "", "reset ");
}

asio::awaitable<int> runStats(std::uint16_t port) {
  const std::optional<std::string> body = co_await request(port, "stats", "GET", "/metrics", "");
  if (!body) co_return kFailed;
  const auto page = MetricsPage::parse(*body);
  if (!page) {
    printError("stats: unexpected answer: " + page.error().text);
    co_return kFailed;
  }
  printTable(statsText(*page));
  co_return kDone;
}

}  // namespace sandbox::ctl
