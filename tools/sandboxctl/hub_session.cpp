#include "hub_session.h"

#include "commands.h"
#include "http/http_client.h"
#include "json/writer.h"
#include "output.h"

namespace sandbox::ctl {

HubClientOptions clientOptions(const HubSettings& settings) {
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
  printer.print(env);
  const Result<void> published = co_await client.publish(std::move(env));
  if (!published) co_return endedStatus(run, published.error(), settings);
  co_return std::nullopt;
}

int endedStatus(const RunContext& run, const Error& error, const HubSettings& settings) {
  if (run.cancelled()) return kInterrupted;
  printError("hub " + redactedURL(settings.url) + ": " + error.text);
  return kFailed;
}

std::chrono::steady_clock::time_point waitDeadline(std::optional<double> seconds,
                                                   std::optional<double> defaultSeconds) {
  if (!seconds) seconds = defaultSeconds;
  // Beyond a few decades a wait is no limit (and would not fit the clock).
  if (!seconds || *seconds >= 1e9) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(*seconds));
}

std::string secondsText(double seconds) {
  std::string text;
  if (!appendDouble(text, seconds)) text = "?";
  return text + "s";
}

}  // namespace sandbox::ctl
