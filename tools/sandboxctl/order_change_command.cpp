#include <string>

#include "answer_wait.h"
#include "commands.h"
#include "hub_session.h"
#include "order_commands.h"
#include "order_updates.h"
#include "output.h"

namespace sandbox::ctl {

namespace asio = boost::asio;

namespace {

OrderCommand orderCommand(Command command) {
  if (command == Command::Reprice) return OrderCommand::Reprice;
  if (command == Command::Resize) return OrderCommand::Resize;
  return OrderCommand::Cancel;
}

// The exit status once this update answers the change, or nullopt while the answer is still to
// come. The venue answers a reprice or resize on the command's topic; a cancel is answered by
// the order itself, on the topic the order was placed on.
std::optional<int> answerStatus(const OrderChange& change, const std::string& topic,
                                const OrderUpdate& update) {
  if (update.status == UpdateStatus::Exception) {
    if (update.baseTopic != topic || update.action != commandWord(change.command)) {
      return std::nullopt;
    }
    return kFailed;
  }
  if (change.command == OrderCommand::Cancel) {
    // A cancel that came too late leaves the order filled.
    if (update.status == UpdateStatus::Filled) return kFailed;
    if (update.status == UpdateStatus::Cancelled) return kDone;
    return std::nullopt;
  }
  if (update.status == UpdateStatus::Open && update.baseTopic == topic) return kDone;
  return std::nullopt;
}

}  // namespace

asio::awaitable<int> runOrderChange(RunContext& run, Options options, HubSettings settings) {
  const OrderChange change{.command = orderCommand(options.command),
                           .id = options.id.value_or(""),
                           .account = settings.account,
                           .symbol = settings.symbol,
                           .value = options.value};
  const std::string topic = orderTopic(settings.venue, settings.account, settings.symbol);
  const std::optional<double> limit = waitLimit(options.waitSeconds, kDefaultAnswerSeconds);

  HubClient client(run, clientOptions(settings));
  const std::optional<int> failed = co_await openHub(run, client, settings);
  if (failed) co_return *failed;
  Result<Envelope> sent = changeEnvelope(client.name(), topic, change);
  if (!sent) {
    printError(sent.error().text);
    co_return kFailed;
  }
  EnvelopePrinter printer(options.json);
  // The order may have been placed on another topic of the venue.
  std::string updates = "order." + settings.venue + ".>";
  const std::optional<int> ended = co_await subscribeThenPublish(
      run, client, settings, std::move(updates), std::move(*sent), printer);
  if (ended) co_return *ended;

  const auto deadline = waitDeadline(limit);
  for (;;) {
    const Result<std::optional<Received>> next = co_await client.next(deadline);
    if (!next) co_return endedStatus(run, next.error(), settings);
    if (!*next) {
      printError(noAnswerText(commandWord(change.command), change.id, settings, *limit));
      co_return kFailed;
    }
    const Received& received = **next;
    const auto update = decodeOrderUpdate(received.env, printer.parser());
    if (!update || update->payload.OrderID != change.id) continue;
    printer.print(received);
    if (const std::optional<int> status = answerStatus(change, topic, *update)) co_return *status;
  }
}

}  // namespace sandbox::ctl
