/*
 * Sends one new order through the hub and follows its updates until a final one, a failure or a
 * timeout decides the exit status. The order is built first, then the hub is opened, the envelope
 * encoded, and the subscription made together with the publishing. After that a loop reads
 * envelopes and prints those that belong to this order.
 */
#include <string>

#include "answer_wait.h"
#include "base/log.h"
#include "commands.h"
#include "hub_session.h"
#include "order_commands.h"
#include "order_updates.h"
#include "output.h"
#include "protocol/envelope_id.h"

namespace sandbox::ctl {

namespace asio = boost::asio;

asio::awaitable<int> runOrder(RunContext& run, Options options, HubSettings settings) {
  // Without a price the order gets 0, which makes it a market order.
  const NewOrder order{.id = options.id.value_or(newEnvelopeID()),
                       .account = settings.account,
                       .symbol = settings.symbol,
                       .side = options.side,
                       .qty = options.qty,
                       .price = options.price.value_or(0),
                       .reduceOnly = options.reduceOnly};
  const std::string topic = orderTopic(settings.venue, settings.account, settings.symbol);
  // The venue's first answer comes within the default limit; an open order is then followed
  // for as long as it rests, unless --wait bounds the whole wait.
  const bool market = order.price <= 0;
  // A fill delay can hold back a market order's first answer, so the longest one is added to the
  // default: 2.5 s configured means 2.5 s more.
  const std::optional<double> firstLimit = waitLimit(
      options.waitSeconds, kDefaultAnswerSeconds + (market ? settings.longestFillDelaySeconds : 0));
  const std::optional<double> wholeLimit = waitLimit(options.waitSeconds, std::nullopt);

  HubClient client(run, clientOptions(settings));
  const std::optional<int> failed = co_await openHub(run, client, settings);
  if (failed) co_return *failed;
  Result<Envelope> sent = newOrderEnvelope(client.name(), topic, order);
  if (!sent) {
    printError("order: " + sent.error().text);
    co_return kFailed;
  }
  EnvelopePrinter printer(options.json);
  std::string updates = topic + ".>";
  // The subscription comes first, so that a quick answer is not missed.
  const std::optional<int> ended = co_await subscribeThenPublish(
      run, client, settings, std::move(updates), std::move(*sent), printer);
  if (ended) co_return *ended;

  // The waits count from the order's sending.
  const auto firstDeadline = waitDeadline(firstLimit);
  const auto wholeDeadline = waitDeadline(wholeLimit);
  bool answered = false;
  for (;;) {
    const Result<std::optional<Received>> next =
        co_await client.next(answered ? wholeDeadline : firstDeadline);
    if (!next) co_return endedStatus(run, next.error(), settings);
    if (!*next) {
      printError(answered ? "order " + quote(order.id) + ": no last update within " +
                                secondsText(*wholeLimit) + " (it may still rest at the venue)"
                          : noAnswerText("order", order.id, settings, *firstLimit));
      co_return kFailed;
    }
    const Received& received = **next;
    const auto update = decodeOrderUpdate(received.env, printer.parser());
    // The wildcard also matches updates of the account's other orders in this symbol. A refused
    // cancel has a base topic ending in ".cancel", so it does not end the wait. Skipped envelopes
    // leave the deadlines as they are.
    if (!update || update->payload.OrderID != order.id || update->baseTopic != topic) continue;
    answered = true;
    printer.print(received);
    if (isFinal(update->status)) {
      // Cancelled counts as failure even after partial fills.
      co_return update->status == UpdateStatus::Filled ? kDone : kFailed;
    }
  }
}

}  // namespace sandbox::ctl
