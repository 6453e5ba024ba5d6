#include "base/log.h"

#include <fmt/compile.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_format.h"
#include "support/stderr_capture.h"

namespace sandbox {
namespace {

TEST(Log, QuoteAndLogValueEscapeWhatCouldForgeOrHideALine) {
  const struct {
    std::string in;
    std::string quoted;
    std::string value;
  } cases[] = {
      {"ord-1", R"("ord-1")", "ord-1"},
      {"x\n2099/01/01 00:00:00 sandbox: stopped", R"("x\n2099/01/01 00:00:00 sandbox: stopped")",
       R"(x\n2099/01/01 00:00:00 sandbox: stopped)"},
      {"a\rb\tc\x1b[2J\x7f", R"("a\rb\tc\x1b[2J\x7f")", R"(a\rb\tc\x1b[2J\x7f)"},
      {"say \"hi\" \\", R"("say \"hi\" \\")", R"(say \"hi\" \\)"},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \\xff\"", "caf\xc3\xa9 \\xff"},
      {"\xe2\x80\xa8", R"("\u2028")", R"(\u2028)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.in), c.quoted);
    EXPECT_EQ(logValue(c.in), c.value);
    // Written straight into a formatted line, the same text.
    EXPECT_EQ(fmt::format(FMT_COMPILE("[{}]"), LogText{c.in}), "[" + c.value + "]");
  }
}

TEST(Log, FixedDecimalsAreWrittenAsPrintfWritesThem) {
  // Ties of the binary value, values that only look like ties, values whole in their last
  // decimal (laid out from their digits) near 0 and near 2^52, the extremes and the specials;
  // then random ones of each kind.
  std::vector<double> values = {0,
                                -0.0,
                                0.125,
                                0.375,
                                2.675,
                                1.005,
                                0.00005,
                                0.000125,
                                0.05,
                                -0.05,
                                0.0001,
                                -0.0001,
                                0.1,
                                99999.995,
                                4503599627370495.0 / 1e4,
                                4503599627370496.0 / 1e2,
                                45035996273704.95,
                                1e12,
                                -1e12,
                                1e15,
                                1e-300,
                                5e-324,
                                1e300,
                                -1.7976931348623157e308,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(static_cast<double>(random() % 100000000) / (i % 2 == 0 ? 100 : 10000));
    values.push_back(std::ldexp(static_cast<double>(random() % 1000000), -(i % 24)));
    values.push_back(std::bit_cast<double>(random()));
  }
  for (const double v : values) {
    for (const int decimals : {2, 4}) {
      std::array<char, 400> expected;
      std::snprintf(expected.data(), expected.size(), "%.*f", decimals, v);
      const std::string printed = fmt::format(FMT_COMPILE("{}"), Fixed{v, decimals});
      ASSERT_EQ(printed, expected.data()) << v;
      ASSERT_EQ(decimals == 2 ? fixed2(v) : fixed4(v), printed) << v;
    }
  }
  EXPECT_EQ(fixed2(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(Log, LongValuesAreCutInTheLogOnly) {
  const std::string exact(kLogValueLimit, 'a');
  EXPECT_EQ(logValue(exact), exact);
  // The limit plus 1000 bytes goes in, so the suffix reports the 1000 that were cut, not the full
  // length.
  const std::string longer = exact + std::string(1000, 'b');
  EXPECT_EQ(logValue(longer), exact + "...(1000 more bytes)");
}

// A formatted line goes out without logLine's scan: nothing but escaped texts and numbers may
// go into it.
static_assert(CleanLogValue<LogText> && CleanLogValue<Fixed> && CleanLogValue<bool> &&
              CleanLogValue<int> && CleanLogValue<std::size_t> && CleanLogValue<double>);
static_assert(!CleanLogValue<char> && !CleanLogValue<std::string_view> &&
              !CleanLogValue<std::string> && !CleanLogValue<const char*>);

TEST(Log, ALineNeverSpansTwoLines) {
  const test::StderrCapture log;
  logLine("sandbox: order x\n2099/01/01 00:00:00 sandbox: stopped");
  logLine("sandbox: plain");
  std::string buffer;
  logFormatted(buffer, FMT_COMPILE("sandbox: order {} at {}"),
               LogText{"y\n2099/01/01 00:00:00 sandbox: stopped"}, Fixed{2.5, 2});
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                R"(sandbox: order x\n2099/01/01 00:00:00 sandbox: stopped)", "sandbox: plain",
                R"(sandbox: order y\n2099/01/01 00:00:00 sandbox: stopped at 2.50)"}));
}

}  // namespace
}  // namespace sandbox
