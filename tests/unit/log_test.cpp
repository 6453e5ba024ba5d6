/*
 * Checks the guards that keep one log call on one line: quote and logValue turn control
 * characters, quotes, backslashes and invalid UTF-8 into escapes, logValue also cuts long text,
 * and logLine writes a line break as text. The first two tests compare returned strings, the last
 * captures stderr and compares whole messages.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // Both functions escape alike and differ in the outer quotes. Valid UTF-8 such as \xc3\xa9
  // passes through, a lone \xff is spelled out, and U+2028 is escaped although valid, since it is
  // a line separator.
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.in), c.quoted);
    EXPECT_EQ(logValue(c.in), c.value);
  }
}

TEST(Log, LongValuesAreCutInTheLogOnly) {
  const std::string exact(kLogValueLimit, 'a');
  EXPECT_EQ(logValue(exact), exact);
  // The limit plus 1000 bytes goes in, so the suffix reports the 1000 that were cut, not the full
  // length.
  const std::string longer = exact + std::string(1000, 'b');
  EXPECT_EQ(logValue(longer), exact + "...(1000 more bytes)");
}

TEST(Log, ALineNeverSpansTwoLines) {
  const test::StderrCapture log;
  logLine("sandbox: order x\n2099/01/01 00:00:00 sandbox: stopped");
  logLine("sandbox: plain");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{R"(sandbox: order x\n2099/01/01 00:00:00 sandbox: stopped)",
                                      "sandbox: plain"}));
}

}  // namespace
}  // namespace sandbox
