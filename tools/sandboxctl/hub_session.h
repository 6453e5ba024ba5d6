#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "async/run_context.h"
#include "base/error.h"
#include "hub_client.h"
#include "settings.h"

namespace sandbox::ctl {

HubClientOptions clientOptions(const HubSettings& settings);

// Opens the client; on failure prints "hub URL: why" (the URL without its password) and gives
// the exit status.
boost::asio::awaitable<std::optional<int>> openHub(RunContext& run, HubClient& client,
                                                   const HubSettings& settings);

class EnvelopePrinter;

// Subscribes to the pattern, prints the envelope as sent and publishes it: subscribed first,
// since the hub routes answers only to subscriptions it already has. Gives the exit status
// when the connection failed.
boost::asio::awaitable<std::optional<int>> subscribeThenPublish(RunContext& run, HubClient& client,
                                                                const HubSettings& settings,
                                                                std::string pattern, Envelope env,
                                                                EnvelopePrinter& printer);

// The exit status once the connection failed: interrupted when the run was cancelled, else the
// error is printed and the status is 1.
int endedStatus(const RunContext& run, const Error& error, const HubSettings& settings);

}  // namespace sandbox::ctl
