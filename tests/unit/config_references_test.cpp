/*
 * Checks how ${...} references are expanded and how the expanded values then get their types.
 * Expand and resolve are tried alone on strings, environment variables and temporary files; Decode
 * is tried on YAML texts that fill a Config. The ScopedEnv and TempDir objects are named locals
 * because a lookup must happen while they live. Errors are compared as text, since they must show
 * a reference as written and not its value.
 */
#include "config/references.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scoped_env.h"

namespace sandbox {
namespace {

using test::ScopedEnv;
using test::TempDir;

struct ExpandCase {
  std::string text;
  std::string want;  // the expansion, or the error text
  // Decides how want is read; the error entries set it to false.
  bool ok = true;
};

TEST(ConfigExpand, Text) {
  const ScopedEnv set("SBX_SET", "value");
  const ScopedEnv empty("SBX_EMPTY", "");
  const ScopedEnv unset("SBX_UNSET", std::nullopt);
  // A default ends at the first closing brace and is not expanded again: in ${SBX_UNSET:-${X}} the
  // default is "${X" and the last brace is plain text, which together give "${X}". The file:
  // prefix is recognised before the :- form, so ${file:-x} opens a file named -x.
  const ExpandCase cases[] = {
      {"plain", "plain"},
      {"cost $5 and $", "cost $5 and $"},
      {"$$", "$"},
      {"a$$b$$$$", "a$b$$"},
      {"$${SBX_SET}", "${SBX_SET}"},
      {"x${SBX_SET}y${SBX_SET}", "xvalueyvalue"},
      {"${SBX_UNSET:-fallback}", "fallback"},
      {"${SBX_EMPTY:-fallback}", "fallback"},
      {"${SBX_SET:-fallback}", "value"},
      {"${SBX_UNSET:-}", ""},
      {"${SBX_UNSET:-a:-b}", "a:-b"},
      {"${SBX_UNSET:-${X}}", "${X}"},
      {"${SBX_UNSET:-x${Y}z}", "x${Yz}"},
      {"${SBX_UNSET:-{a}b}", "{ab}"},
      {"$x${SBX_SET}", "$xvalue"},
      {"${SBX_UNSET", "unterminated ${ in \"${SBX_UNSET\" (write $$ for a literal $)", false},
      {"${}", "invalid reference ${} (write $$ for a literal $)", false},
      {"${1ABC}", "invalid reference ${1ABC} (write $$ for a literal $)", false},
      {"${A-B}", "invalid reference ${A-B} (write $$ for a literal $)", false},
      {"${A:B}", "invalid reference ${A:B} (write $$ for a literal $)", false},
      {"${SBX_UNSET}",
       "environment variable SBX_UNSET is not set (or empty) and ${SBX_UNSET} has no :-default",
       false},
      {"${SBX_EMPTY}",
       "environment variable SBX_EMPTY is not set (or empty) and ${SBX_EMPTY} has no :-default",
       false},
      {"${file:}", "${file:} needs a path", false},
      {"${file:-x}", "${file:-x}: open -x: no such file or directory", false},
  };
  for (const auto& c : cases) {
    const auto got = Expand(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    // The assertion above has matched has_value() with c.ok, so the branch taken here reads the
    // member that exists.
    EXPECT_EQ(c.ok ? *got : got.error().text, c.want) << c.text;
  }
}

TEST(ConfigExpand, NamesAndMarkers) {
  EXPECT_TRUE(validName("_a1"));
  EXPECT_TRUE(validName("Z"));
  EXPECT_FALSE(validName(""));
  EXPECT_FALSE(validName("9a"));
  EXPECT_FALSE(validName("a.b"));
  // A marker is $$ or ${, even an unclosed one; a $ before a letter or a blank is not.
  EXPECT_TRUE(HasReference("a$$"));
  EXPECT_TRUE(HasReference("${"));
  EXPECT_FALSE(HasReference("$a $ {"));
}

TEST(ConfigExpand, FileReferences) {
  const TempDir dir;
  // One final line end is cut, either \n or \r\n: "two\n\n" keeps its first newline, and a lone \r
  // stays.
  const std::pair<std::string, std::string> cases[] = {
      {"line\n", "line"},       {"crlf\r\n", "crlf"}, {"two\n\n", "two\n"},
      {"cr only\r", "cr only"}, {"none", "none"},     {"\n", ""},
  };
  for (const auto& [content, want] : cases) {
    const std::string path = dir.write("value.txt", content);
    const auto got = resolve("file:" + path);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, want);
  }
  // Without the colon, file is an ordinary variable name.
  const ScopedEnv file("file", "the variable");
  EXPECT_EQ(*resolve("file"), "the variable");
}

TEST(ConfigDecode, ReferencesTypeTheFields) {
  const ScopedEnv depth("SBX_DEPTH", "30");
  const ScopedEnv flag("SBX_FLAG", "false");
  const ScopedEnv unset("SBX_UNSET", std::nullopt);
  const ScopedEnv id("SBX_ID", "acct-9");
  Config cfg;
  // Plain scalars are typed after expansion, so 30 fits an integer, while the quoted one stays
  // text. Mapping keys are not expanded, and an alias yields the expanded value of its anchor.
  const auto done = Decode(R"(
book_depth: ${SBX_DEPTH}
auto_start: ${SBX_FLAG}
start_price: ${SBX_UNSET:-}
tick_size: ${SBX_UNSET:-0.5}
name: "${SBX_DEPTH}"
symbol: |
  ${SBX_ID}
venue: '$$HOME'
${SBX_ID}: not expanded
accounts:
  - account_id: ${SBX_ID}
  - account_id: &anchor ${SBX_UNSET:-shared}
  - account_id: *anchor
)",
                           cfg);
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_EQ(cfg.BookDepth, 30);
  EXPECT_FALSE(cfg.AutoStart);
  // The empty default leaves a plain scalar with no text, which reads as null and keeps the
  // field's default.
  EXPECT_EQ(cfg.StartPrice, 105000);
  EXPECT_EQ(cfg.TickSize, 0.5);
  EXPECT_EQ(cfg.Name, "30");
  // The newline belongs to the block scalar, not to the variable, so it stays.
  EXPECT_EQ(cfg.Symbol, "acct-9\n");
  EXPECT_EQ(cfg.Venue, "$HOME");
  ASSERT_EQ(cfg.Accounts.size(), 3u);
  EXPECT_EQ(cfg.Accounts[0].AccountID, "acct-9");
  EXPECT_EQ(cfg.Accounts[1].AccountID, "shared");
  EXPECT_EQ(cfg.Accounts[2].AccountID, "shared");
}

TEST(ConfigDecode, ErrorsNameTheLineOfTheValue) {
  const ScopedEnv depth("SBX_DEPTH", "30");
  const ScopedEnv unset("SBX_UNSET", std::nullopt);
  // Expansion failures start with "config line" and type failures with "yaml: line". A bad
  // reference fails even under a key that no field reads, and of two bad ones the first in the
  // text is reported.
  const std::pair<std::string, std::string> cases[] = {
      // The value is shown as written, never what its references expanded to.
      {"book_depth: \"${SBX_DEPTH}\"\n",
       "yaml: line 1: cannot decode !!str \"${SBX_DEPTH}\" into book_depth (an integer)"},
      {"symbol: x\nunknown_key: ${oops\n",
       "config line 2: unterminated ${ in \"${oops\" (write $$ for a literal $)"},
      {"accounts:\n  - account_id: a\n  - account_id: ${SBX_UNSET}\n",
       "config line 3: environment variable SBX_UNSET is not set (or empty) and ${SBX_UNSET} has "
       "no :-default"},
      // A block scalar is placed where its text begins.
      {"name: >\n  folded\n  ${1x}\n",
       "config line 2: invalid reference ${1x} (write $$ for a literal $)"},
      {"a: ${first\nb: ${second\n",
       "config line 1: unterminated ${ in \"${first\" (write $$ for a literal $)"},
  };
  for (const auto& [text, want] : cases) {
    Config cfg;
    const auto done = Decode(text, cfg);
    ASSERT_FALSE(done.has_value()) << text;
    EXPECT_EQ(done.error().text, want) << text;
  }
}

TEST(ConfigDecode, AnErrorNeverShowsWhatAFileReferenceHolds) {
  const TempDir dir;
  const std::string path = dir.write("key.txt", "s3cr3t-key\n");
  // The key text fits none of these types, so each decode fails after the file has been read, when
  // the value could leak into the message.
  for (const std::string key : {"book_depth", "auto_start", "accounts"}) {
    Config cfg;
    const auto done = Decode(key + ": ${file:" + path + "}\n", cfg);
    ASSERT_FALSE(done.has_value()) << key;
    EXPECT_EQ(done.error().text.find("s3cr3t"), std::string::npos) << done.error().text;
    EXPECT_NE(done.error().text.find("${file:" + path + "}"), std::string::npos)
        << done.error().text;
  }
}

TEST(ConfigDecode, ExplicitTagsOnPlainScalarsAreRetyped) {
  const ScopedEnv depth("SBX_DEPTH", "12");
  Config cfg;
  // The tag does not pin a plain scalar: the expanded 12 is typed afresh. Quotes do make it text.
  ASSERT_TRUE(Decode("book_depth: !!str ${SBX_DEPTH}\n", cfg).has_value());
  EXPECT_EQ(cfg.BookDepth, 12);
  const auto quoted = Decode("book_depth: !!str \"${SBX_DEPTH}\"\n", cfg);
  ASSERT_FALSE(quoted.has_value());
  EXPECT_EQ(quoted.error().text,
            "yaml: line 1: cannot decode !!str \"${SBX_DEPTH}\" into book_depth (an integer)");
}

TEST(ConfigDecode, HostileInputNeverCrashes) {
  std::string deep(100000, '[');
  std::string deepMap;
  // The indentation climbs from 0 to 39 spaces and drops back to 0, 500 times over.
  for (int i = 0; i < 20000; ++i)
    deepMap += std::string(static_cast<std::size_t>(i % 40), ' ') + "k:\n";
  // Each later list names the one before it eight times, so a full expansion of z would hold 10 *
  // 8^25 items.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'z'; ++c) {
    const std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + std::string(1, c) + " [*" + prev + ", *" + prev + ", *" +
            prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  bomb += "accounts: *z\n";
  std::string binary;
  // 131 is odd, so each run of 256 steps yields every byte value once, NUL included.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) % 256));
  const std::string inputs[] = {
      deep,
      deepMap,
      bomb,
      binary,
      "name: " + std::string(8 << 20, 'x') + "\n",
      "name: \"" + std::string(1 << 20, '$') + "{\"\n",
      std::string("name: a\0b\n", 10),
      "\xEF\xBB\xBFname: bom\n",
      "*unknown\n",
      "&a [*a]\n",
      "? [complex, key]\n: value\n",
      "%YAML 9.9\n---\nname: x\n",
      "!!binary aGVsbG8=\n",
  };
  for (const auto& text : inputs) {
    Config cfg;
    const auto done = Decode(text, cfg);
    // Both outcomes are accepted here; an error must only be a non-empty single line.
    if (!done.has_value()) {
      EXPECT_FALSE(done.error().text.empty());
      EXPECT_EQ(done.error().text.find('\n'), std::string::npos) << done.error().text;
    }
  }
  Config cfg;
  const auto big = Decode("name: " + std::string(8 << 20, 'x') + "\n", cfg);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(cfg.Name.size(), std::size_t{8 << 20});
  const auto bombed = Decode(bomb, cfg);
  ASSERT_FALSE(bombed.has_value());
  EXPECT_EQ(bombed.error().text,
            "yaml: line 26: cannot decode !!seq into accounts entry (a mapping)");
}

}  // namespace
}  // namespace sandbox
