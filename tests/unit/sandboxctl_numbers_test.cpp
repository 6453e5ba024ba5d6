/*
 * Checks how the tool prints numbers, how it limits its wait for the venue's answer, and what it
 * says when none comes. The wait goes through two steps: waitLimit settles the option against the
 * command's default, and waitDeadline turns the seconds into a point on the steady clock. Having
 * no limit is an empty optional in the first and the greatest time point in the second.
 */
#include "number_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <tuple>

#include "answer_wait.h"

namespace sandbox::ctl {
namespace {

TEST(SandboxctlNumbers, PricesAndQuantitiesWithoutFloatNoise) {
  // Rounded to six decimals with trailing zeros dropped: 99999.99999999999 becomes 100000.
  // Negative zero loses its sign, and NaN and infinity print as a question mark.
  const std::pair<double, std::string> cases[] = {
      {0.33999999999999997, "0.34"},
      {0.1 + 0.2, "0.3"},
      {1 - 0.92, "0.08"},  // 0.07999999999999996
      {100500, "100500"},
      {0.001, "0.001"},
      {0.5, "0.5"},
      {105003.25, "105003.25"},
      {105001.65732511366, "105001.657325"},
      {99999.99999999999, "100000"},
      {1e12, "1000000000000"},
      {0.000001, "0.000001"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "0"},
      // Far outside any market, an exponent is shorter than the zeros.
      {1e-7, "1e-07"},
      {1e15, "1e+15"},
      {std::numeric_limits<double>::quiet_NaN(), "?"},
      {std::numeric_limits<double>::infinity(), "?"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(decimalText(value), want) << value;
}

TEST(SandboxctlWaits, LimitsOfTheWaitForTheVenue) {
  struct Case {
    std::optional<double> waitSeconds;
    std::optional<double> defaultSeconds;
    std::optional<double> want;
  };
  // A given wait wins over the default. An explicit 0 must not be mistaken for an absent option:
  // it lifts the limit even where the default is 10.
  const Case cases[] = {
      {std::nullopt, 10, 10}, {std::nullopt, std::nullopt, std::nullopt},
      {2.5, 10, 2.5},         {2.5, std::nullopt, 2.5},
      {0, 10, std::nullopt},  // --wait 0: no limit
  };
  for (const Case& c : cases) {
    // The -1 only stands for an absent value in the failure message.
    EXPECT_EQ(waitLimit(c.waitSeconds, c.defaultSeconds), c.want)
        << c.waitSeconds.value_or(-1) << " " << c.defaultSeconds.value_or(-1);
  }
  EXPECT_EQ(waitDeadline(std::nullopt), std::chrono::steady_clock::time_point::max());
  // Clock readings on both sides of the call bracket the moment it used, so the check needs no
  // tolerance and no sleep.
  const auto before = std::chrono::steady_clock::now();
  const auto deadline = waitDeadline(1.5);
  const auto after = std::chrono::steady_clock::now();
  EXPECT_GE(deadline, before + std::chrono::milliseconds(1500));
  EXPECT_LE(deadline, after + std::chrono::milliseconds(1500));
}

TEST(SandboxctlWaits, NoAnswerNamesWhatDidNotAnswer) {
  const HubSettings settings{.venue = "sandbox", .account = "account-1"};
  // The id goes in with a real newline and must come out as a backslash and an n, keeping the
  // message on one line. Seconds print without padding, 10s and 10.8s.
  const std::pair<std::tuple<std::string, std::string, double>, std::string> cases[] = {
      {{"order", "abc", 10},
       R"(no answer to order "abc" from venue "sandbox" within 10s (is the service running, )"
       R"(and does it simulate account "account-1"?))"},
      {{"cancel", "o\n1", 10.8},
       R"(no answer to cancel "o\n1" from venue "sandbox" within 10.8s (is the service )"
       R"(running, and does it simulate account "account-1"?))"},
  };
  for (const auto& [args, want] : cases) {
    const auto& [command, id, seconds] = args;
    EXPECT_EQ(noAnswerText(command, id, settings, seconds), want);
  }
}

}  // namespace
}  // namespace sandbox::ctl
