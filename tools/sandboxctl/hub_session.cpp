/*
 * Turns the steps of a hub command into exit statuses: nullopt means that the command goes on, and
 * a number is the status to finish with. Failures go through endedStatus.
 */
#include "hub_session.h"

#include "commands.h"
#include "http/http_client.h"
#include "output.h"

namespace sandbox::ctl {

HubClientOptions clientOptions(const HubSettings& settings) {
  // The options not named here keep their defaults, including the queue sizes, the time limits and
  // decoding.
  return HubClientOptions{.url = settings.url, .apiKey = settings.apiKey, .name = settings.name};
}

boost::asio::awaitable<std::optional<int>> openHub(RunContext& run, HubClient& client,
                                                   const HubSettings& settings) {
  const Result<void> opened = co_await client.open();
  if (opened) co_return std::nullopt;
  co_return endedStatus(run, opened.error(), settings);
}

boost::asio::awaitable<std::optional<int>> subscribeThenPublish(RunContext& run, HubClient& client,
                                                                const HubSettings& settings,
                                                                std::string pattern, Envelope env,
                                                                EnvelopePrinter& printer) {
  const Result<void> subscribed = co_await client.subscribe(std::move(pattern));
  if (!subscribed) co_return endedStatus(run, subscribed.error(), settings);
  // Printed before publishing because publish takes the envelope away, and so that it appears
  // ahead of any answer to it.
  printer.print(env);
  const Result<void> published = co_await client.publish(std::move(env));
  if (!published) co_return endedStatus(run, published.error(), settings);
  co_return std::nullopt;
}

int endedStatus(const RunContext& run, const Error& error, const HubSettings& settings) {
  // Tested first, so an interrupted command ends without an error message.
  if (run.cancelled()) return kInterrupted;
  printError("hub " + redactedURL(settings.url) + ": " + error.text);
  return kFailed;
}

}  // namespace sandbox::ctl
