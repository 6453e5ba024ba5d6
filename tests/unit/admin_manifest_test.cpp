/*
 * Checks where the admin port is read from: the manifest.json beside the configuration file, or
 * the one in the directory named by LM_VERSION_DIR. loadAdminPort() gets the configuration's path,
 * but no configuration file is written, since only its directory matters. The result is a port or
 * an error whose text is compared. Each test sets or clears the variable itself, so the
 * environment of the test run cannot decide the outcome.
 */
#include "config/admin_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/scoped_env.h"

namespace sandbox {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(LoadAdminPort, ReadsThePortOrSaysWhatIsWrong) {
  // Wrong JSON types fail as parse errors, while whole numbers out of range are reported with
  // their value. An absent or null admin is reported as port 0. The large values guard against
  // narrowing before the range check: 65536 cut to 16 bits would be 0, and 4294967297 cut to 32
  // bits would pass as port 1.
  const struct {
    std::string name;
    std::optional<std::string> manifest;  // nullopt: no file
    std::optional<std::uint16_t> port;
    std::string error;  // with PATH for the manifest's path; a prefix when it ends in "json: "
  } cases[] = {
      {"valid", R"({"name":"x","admin":{"port":8081,"other":true}})", 8081, ""},
      {"keys in any case", R"({"ADMIN":{"Port":9000}})", 9000, ""},
      {"lowest", R"({"admin":{"port":1}})", 1, ""},
      {"highest", R"({"admin":{"port":65535}})", 65535, ""},
      {"missing file", std::nullopt, std::nullopt,
       "read PATH: open PATH: no such file or directory"},
      {"bad json", R"({"admin":)", std::nullopt, "parse PATH: json: "},
      {"trailing text", R"({"admin":{"port":8081}} x)", std::nullopt, "parse PATH: json: "},
      {"port as string", R"({"admin":{"port":"8081"}})", std::nullopt,
       "parse PATH: admin: port: want integer, got string"},
      {"port with fraction", R"({"admin":{"port":80.5}})", std::nullopt,
       "parse PATH: admin: port: want integer, got number with fraction or exponent"},
      {"port 0", R"({"admin":{"port":0}})", std::nullopt,
       "PATH: admin.port 0 is missing or out of range 1-65535"},
      {"port 65536", R"({"admin":{"port":65536}})", std::nullopt,
       "PATH: admin.port 65536 is missing or out of range 1-65535"},
      {"huge port", R"({"admin":{"port":4294967297}})", std::nullopt,
       "PATH: admin.port 4294967297 is missing or out of range 1-65535"},
      {"negative port", R"({"admin":{"port":-80}})", std::nullopt,
       "PATH: admin.port -80 is missing or out of range 1-65535"},
      {"no admin key", R"({"port":8081})", std::nullopt,
       "PATH: admin.port 0 is missing or out of range 1-65535"},
      {"null admin", R"({"admin":null})", std::nullopt,
       "PATH: admin.port 0 is missing or out of range 1-65535"},
  };
  const ScopedEnv noVersionDir("LM_VERSION_DIR", std::nullopt);
  for (const auto& c : cases) {
    // A new directory for each case, so the missing-file case cannot find an earlier manifest.
    const TempDir dir;
    const std::string path = dir.path() + "/manifest.json";
    if (c.manifest) dir.write("manifest.json", *c.manifest);
    const auto port = loadAdminPort(dir.path() + "/config.yaml");
    if (c.port) {
      ASSERT_TRUE(port) << c.name << ": " << port.error().text;
      EXPECT_EQ(*port, *c.port) << c.name;
      continue;
    }
    ASSERT_FALSE(port) << c.name;
    std::string want = c.error;
    // The path can occur twice, as in "read PATH: open PATH: ...". Each search starts again from
    // the front, so the loop relies on the temporary path not containing "PATH" itself.
    for (std::size_t at = want.find("PATH"); at != std::string::npos; at = want.find("PATH")) {
      want.replace(at, 4, path);
    }
    // What follows "json: " is the parser's own wording, so only the part before it is compared.
    if (want.ends_with("json: ")) {
      EXPECT_TRUE(port.error().text.starts_with(want)) << c.name << ": " << port.error().text;
    } else {
      EXPECT_EQ(port.error().text, want) << c.name;
    }
  }
}

TEST(LoadAdminPort, TakesTheManifestFromTheVersionDirectoryWhenSet) {
  const TempDir configDir;
  const TempDir versionDir;
  configDir.write("manifest.json", R"({"admin":{"port":7001}})");
  versionDir.write("manifest.json", R"({"admin":{"port":7002}})");
  const std::string configPath = configDir.path() + "/config.yaml";
  // Both directories hold a manifest with a different port, so the number tells which was read. A
  // trailing slash makes no difference, and an empty variable counts as unset.
  const struct {
    std::optional<std::string> versionDir;
    std::uint16_t port;
  } cases[] = {
      {versionDir.path(), 7002},
      {versionDir.path() + "/", 7002},
      {"", 7001},
      {std::nullopt, 7001},
  };
  for (const auto& c : cases) {
    const ScopedEnv env("LM_VERSION_DIR", c.versionDir);
    const auto port = loadAdminPort(configPath);
    ASSERT_TRUE(port) << c.versionDir.value_or("(unset)") << ": " << port.error().text;
    EXPECT_EQ(*port, c.port) << c.versionDir.value_or("(unset)");
  }
}

TEST(LoadAdminPort, ABareConfigNameMeansTheCurrentDirectory) {
  const ScopedEnv noVersionDir("LM_VERSION_DIR", std::nullopt);
  const TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Tried once before the manifest exists, for the error text, and once after.
  const auto missing = loadAdminPort("config.yaml");
  dir.write("manifest.json", R"({"admin":{"port":7003}})");
  const auto found = loadAdminPort("config.yaml");
  // The current directory belongs to the whole process. It is put back before the assertions,
  // since a failing ASSERT returns at once and would leave later tests in the temporary directory.
  std::filesystem::current_path(previous);
  ASSERT_FALSE(missing);
  // The name stands alone, without "./" or any other directory in front.
  EXPECT_EQ(missing.error().text,
            "read manifest.json: open manifest.json: no such file or directory");
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(*found, 7003);
}

}  // namespace
}  // namespace sandbox
