#include "config/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace sandbox {
namespace {

struct CliCase {
  std::vector<std::string_view> args;
  std::string path;  // when the options parse
  int status = -1;   // when the process must end
  std::string firstLine;
};

TEST(CommandLine, GoStyleFlags) {
  const CliCase cases[] = {
      {{}, "services/sandbox/config.yml"},
      {{"-config", "a.yml"}, "a.yml"},
      {{"-config=b.yml"}, "b.yml"},
      {{"--config", "c.yml"}, "c.yml"},
      {{"--config=d.yml", "extra", "-bogus"}, "d.yml"},
      {{"-config", "e.yml", "-config", "f.yml"}, "f.yml"},
      {{"--", "-bogus"}, "services/sandbox/config.yml"},
      {{"-config="}, ""},
      {{"-h"}, "", 0, "Usage of sandbox:"},
      {{"-help"}, "", 0, "Usage of sandbox:"},
      {{"--help"}, "", 0, "Usage of sandbox:"},
      {{"-bogus"}, "", 2, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "", 2, "flag provided but not defined: -bogus"},
      {{"-config"}, "", 2, "flag needs an argument: -config"},
      {{"---config"}, "", 2, "bad flag syntax: ---config"},
      {{"-=x"}, "", 2, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseCommandLine(c.args);
    if (c.status < 0) {
      ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << c.path;
      EXPECT_EQ(std::get<CommandLine>(parsed).configPath, c.path);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << c.firstLine;
    const auto& exit = std::get<CommandLineExit>(parsed);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.firstLine);
    EXPECT_NE(exit.text.find("path to sandbox config YAML (default "
                             "\"services/sandbox/config.yml\")"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace sandbox
