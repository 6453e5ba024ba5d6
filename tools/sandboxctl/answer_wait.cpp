/*
 * Works out how long a command waits for its answer and words the message for when none comes. An
 * empty limit means waiting without end, which waitDeadline expresses as the clock's largest time
 * point.
 */
#include "answer_wait.h"

#include "base/log.h"
#include "number_text.h"

namespace sandbox::ctl {

std::optional<double> waitLimit(std::optional<double> waitSeconds,
                                std::optional<double> defaultSeconds) {
  // Not given and zero differ: with a default of 5, nothing gives 5, 0 gives no limit and 2 gives
  // 2.
  if (!waitSeconds) return defaultSeconds;
  if (*waitSeconds == 0) return std::nullopt;
  return waitSeconds;
}

std::chrono::steady_clock::time_point waitDeadline(std::optional<double> limit) {
  // Beyond a few decades a wait is no limit (and would not fit the clock).
  if (!limit || *limit >= 1e9) return std::chrono::steady_clock::time_point::max();
  // The cast is needed because fractional seconds do not convert implicitly to the clock's whole
  // ticks.
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(*limit));
}

std::string secondsText(double seconds) {
  return decimalText(seconds) + "s";
}

std::string noAnswerText(std::string_view command, std::string_view id, const HubSettings& settings,
                         double seconds) {
  return "no answer to " + std::string(command) + " " + quote(id) + " from venue " +
         quote(settings.venue) + " within " + secondsText(seconds) +
         " (is the service running, and does it simulate account " + quote(settings.account) + "?)";
}

}  // namespace sandbox::ctl
