/*
 * Feeds argument lists, without the program name, to parseCommandLine and checks which alternative
 * comes back: a CommandLine holding the config path, or a CommandLineExit holding a status and a
 * text. A table runs the flag forms through one loop, where the sign of the expected status picks
 * the alternative to check. A second test searches the help text for phrases that must stay in it.
 */
#include "config/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace sandbox {
namespace {

struct CliCase {
  std::vector<std::string_view> args;
  std::string path;  // when the options parse
  // Below 0 means the options parse; help expects 0 and a bad flag expects 2.
  int status = -1;   // when the process must end
  std::string firstLine;
};

TEST(CommandLine, GoStyleFlags) {
  // Parsing ends at a bare word or at --, so the -bogus after either is no error; of two -config
  // flags the last wins.
  const CliCase cases[] = {
      {{}, "services/sandbox/config.yml"},
      {{"-config", "a.yml"}, "a.yml"},
      {{"-config=b.yml"}, "b.yml"},
      {{"--config", "c.yml"}, "c.yml"},
      {{"--config=d.yml", "extra", "-bogus"}, "d.yml"},
      {{"-config", "e.yml", "-config", "f.yml"}, "f.yml"},
      {{"--", "-bogus"}, "services/sandbox/config.yml"},
      {{"-config="}, ""},
      {{"-h"}, "", 0, "Usage: sandbox [-config PATH]"},
      {{"-help"}, "", 0, "Usage: sandbox [-config PATH]"},
      {{"--help"}, "", 0, "Usage: sandbox [-config PATH]"},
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
    // Checked after errors as well as help, so an error text must carry the usage too.
    EXPECT_NE(exit.text.find("path to sandbox config YAML (default "
                             "\"services/sandbox/config.yml\")"),
              std::string::npos);
  }
}

TEST(CommandLine, HelpNamesTheEnvironmentAndTheReadme) {
  const std::vector<std::string_view> args{"-h"};
  const auto parsed = parseCommandLine(args);
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed));
  const std::string& text = std::get<CommandLineExit>(parsed).text;
  for (const char* want :
       {"  -config PATH ", "  -h, -help ", "a missing file means every setting keeps its default",
        "  LUMORA_API_KEY ", "  LM_VERSION_DIR ", "${NAME}", "HTTP_PROXY, HTTPS_PROXY, NO_PROXY",
        "ALL_PROXY", "SSL_CERT_FILE", "README.md"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
  }
}

}  // namespace
}  // namespace sandbox
