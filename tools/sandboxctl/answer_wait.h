#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "settings.h"

namespace sandbox::ctl {

// How long a command waits, without --wait, for the venue's first answer. The venue answers
// every command at once (a market order at the end of its fill delay, which is added), so
// silence this long means that nothing will come: no service behind the hub, or none that
// simulates the account.
inline constexpr double kDefaultAnswerSeconds = 10;

// The limit of a wait in seconds: --wait's value, none for --wait 0, else the default (none
// when there is no default).
std::optional<double> waitLimit(std::optional<double> waitSeconds,
                                std::optional<double> defaultSeconds);

// When a wait of that limit that starts now ends; never without a limit.
std::chrono::steady_clock::time_point waitDeadline(std::optional<double> limit);

// "10s", "0.5s"
std::string secondsText(double seconds);

// What a command that got no answer prints: `no answer to order "o-1" from venue "sandbox"
// within 10s (is the service running, and does it simulate account "account-1"?)`.
std::string noAnswerText(std::string_view command, std::string_view id, const HubSettings& settings,
                         double seconds);

}  // namespace sandbox::ctl
