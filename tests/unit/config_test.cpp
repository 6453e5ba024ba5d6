/*
 * Loads configuration texts through loadConfig and checks the resulting fields, the error text, or
 * the notes passed to a callback. Most tests write their text to sandbox.yml in a temporary
 * directory by way of loadText, so the expected errors begin with that path. Input falls into
 * three groups: values that are taken silently, values that are taken with a note, and values that
 * are refused. The last test skips the files and calls validate on a Config built by hand, with a
 * fixed current time. Tests whose result depends on LUMORA_API_KEY set or clear it first, because
 * the environment can override the file.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "support/process.h"
#include "support/scoped_env.h"

namespace sandbox {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Loads a configuration text from dir/sandbox.yml; what the loading notes goes to notes.
Result<Config> loadText(const TempDir& dir, const std::string& text,
                        std::vector<std::string>& notes) {
  // The callback holds a reference to notes and copies each line into it, as a string_view does
  // not own its characters. Every call writes the same file name, so a loop over cases needs just
  // one directory.
  return loadConfig(dir.write("sandbox.yml", text),
                    [&notes](std::string_view line) { notes.emplace_back(line); });
}

// For tests that look at the configuration or its error alone; the notes are dropped.
Result<Config> loadText(const TempDir& dir, const std::string& text) {
  std::vector<std::string> notes;
  return loadText(dir, text, notes);
}

TEST(ConfigLoad, MissingFileGivesDefaults) {
  const TempDir dir;
  // A key set in the shell that runs the tests would otherwise replace the empty default checked
  // below.
  const ScopedEnv key("LUMORA_API_KEY", std::nullopt);
  std::vector<std::string> notes;
  // Neither the file nor its conf directory exists, yet the load must succeed.
  const std::string path = dir.path() + "/conf/missing.yml";
  const auto cfg = loadConfig(path, [&notes](std::string_view line) { notes.emplace_back(line); });
  // The streamed message is evaluated on failure alone, so error() is not called on a result that
  // holds a value.
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text;
  // Said once, so that a path with a typo does not run on defaults without a word.
  EXPECT_EQ(notes, std::vector<std::string>{"config: no file at " + quote(path) +
                                            "; running on defaults"});
  EXPECT_EQ(cfg->Name, "sandbox");
  EXPECT_EQ(cfg->Venue, "sandbox");
  EXPECT_EQ(cfg->Mode, "random");
  EXPECT_EQ(cfg->Symbol, "BTC-USD");
  EXPECT_EQ(cfg->StartPrice, 105000);
  EXPECT_EQ(cfg->TickSize, 1);
  EXPECT_EQ(cfg->BookDepth, 20);
  EXPECT_EQ(cfg->TickerIntervalMs, 500);
  EXPECT_EQ(cfg->SnapshotIntervalMs, 1000);
  EXPECT_EQ(cfg->FillDelayMinMs, 200);
  EXPECT_EQ(cfg->FillDelayMaxMs, 800);
  EXPECT_EQ(cfg->PartialFillProb, 0.3);
  EXPECT_EQ(cfg->PriceVolatility, 5);
  EXPECT_EQ(cfg->HistoryGranularitySec, 60);
  EXPECT_EQ(cfg->ReconnectBaseMs, 500);
  EXPECT_EQ(cfg->ReconnectMaxMs, 30000);
  EXPECT_EQ(cfg->StartingBalance, 100000);
  EXPECT_EQ(cfg->AccountTTLSeconds, 0);
  EXPECT_TRUE(cfg->AutoStart);
  EXPECT_EQ(cfg->LumoraWSURL, "ws://127.0.0.1:8080/ws");
  EXPECT_EQ(cfg->LumoraAPIKey, "");
  EXPECT_EQ(cfg->CoinbaseAPIURL, "https://api.exchange.coinbase.com");
  EXPECT_EQ(cfg->BitstampAPIURL, "https://www.bitstamp.net");
  // Derived from the path of the configuration file, although that file is missing.
  EXPECT_EQ(cfg->HistoryCacheDir, dir.path() + "/conf/history_cache");
  // Cfg lists no accounts, but resolvedAccounts still supplies one, and its ID resolves to
  // account-1.
  const auto accounts = resolvedAccounts(*cfg);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(resolvedAccountID(accounts[0].AccountID), "account-1");
}

TEST(ConfigLoad, EveryKeyIsRead) {
  const TempDir dir;
  const ScopedEnv key("LUMORA_API_KEY", std::nullopt);
  std::vector<std::string> notes;
  // The numbers differ from the defaults checked in the test above, so a key that was not read
  // would show up as a mismatch. Several values sit at an edge that is still accepted without a
  // note: a fill probability of 1, a minimum delay of 0, an empty mode and a negative starting
  // balance.
  const auto cfg = loadText(dir, R"(
accounts:
  - account_id: alpha
  - account_id: ""
  - {}
lumora_ws_url: wss://hub.example:9443/ws
lumora_api_key: secret
symbol: ETH-USD
start_price: 2500.5
tick_size: 0.01
book_depth: 5
name: venue-sim
venue: simv
ticker_interval_ms: 250
snapshot_interval_ms: 0x10
fill_delay_min_ms: 0
fill_delay_max_ms: 0o17
partial_fill_prob: 1
price_volatility: 1e-3
mode: ""
history_source: coinbase
history_start: 2024-01-01T00:00
history_end: 2024-01-02T00:00
history_granularity_sec: 300
history_cache_dir: /var/cache/sandbox
reconnect_base_ms: 10
reconnect_max_ms: 20
starting_balance: -5
account_ttl_seconds: 3600
auto_start: false
coinbase_api_url: http://127.0.0.1:1
bitstamp_api_url: http://127.0.0.1:2
some_unknown_key: {deep: [1, 2]}
)",
                            notes);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text;
  // Only the top-level key is named; the mapping and list nested below it add no notes of their
  // own.
  EXPECT_EQ(notes, std::vector<std::string>{"config: unknown key \"some_unknown_key\" ignored"});
  ASSERT_EQ(cfg->Accounts.size(), 3u);
  EXPECT_EQ(cfg->Accounts[0].AccountID, "alpha");
  // An empty ID and an entry without one both stay empty here. Loading does not fill in a name,
  // which is left to resolvedAccountID.
  EXPECT_EQ(cfg->Accounts[1].AccountID, "");
  EXPECT_EQ(cfg->Accounts[2].AccountID, "");
  EXPECT_EQ(cfg->LumoraWSURL, "wss://hub.example:9443/ws");
  EXPECT_EQ(cfg->LumoraAPIKey, "secret");
  EXPECT_EQ(cfg->Symbol, "ETH-USD");
  EXPECT_EQ(cfg->StartPrice, 2500.5);
  EXPECT_EQ(cfg->TickSize, 0.01);
  EXPECT_EQ(cfg->BookDepth, 5);
  EXPECT_EQ(cfg->Name, "venue-sim");
  EXPECT_EQ(cfg->Venue, "simv");
  EXPECT_EQ(cfg->TickerIntervalMs, 250);
  // 0x10 is read as hexadecimal, which makes 16.
  EXPECT_EQ(cfg->SnapshotIntervalMs, 16);
  EXPECT_EQ(cfg->FillDelayMinMs, 0);
  // 0o17 is read as octal: 1 * 8 + 7 = 15.
  EXPECT_EQ(cfg->FillDelayMaxMs, 15);
  EXPECT_EQ(cfg->PartialFillProb, 1);
  EXPECT_EQ(cfg->PriceVolatility, 1e-3);
  // An empty text is a value, unlike null, so it replaces the default "random".
  EXPECT_EQ(cfg->Mode, "");
  EXPECT_EQ(cfg->HistorySource, "coinbase");
  EXPECT_EQ(cfg->HistoryStart, "2024-01-01T00:00");
  EXPECT_EQ(cfg->HistoryEnd, "2024-01-02T00:00");
  EXPECT_EQ(cfg->HistoryGranularitySec, 300);
  EXPECT_EQ(cfg->HistoryCacheDir, "/var/cache/sandbox");
  EXPECT_EQ(cfg->ReconnectBaseMs, 10);
  EXPECT_EQ(cfg->ReconnectMaxMs, 20);
  EXPECT_EQ(cfg->StartingBalance, -5);
  EXPECT_EQ(cfg->AccountTTLSeconds, 3600);
  EXPECT_FALSE(cfg->AutoStart);
  EXPECT_EQ(cfg->CoinbaseAPIURL, "http://127.0.0.1:1");
  EXPECT_EQ(cfg->BitstampAPIURL, "http://127.0.0.1:2");
}

struct FieldCase {
  std::string text;
  std::string name, venue, symbol;
  // Counted after resolvedAccounts, so an empty or null list expects 1, not 0.
  std::size_t accounts;
};

TEST(ConfigLoad, IdentityNullsAndAccounts) {
  // Venue follows name when it is not given itself, but name does not follow venue: "name: n1"
  // sets both, "venue: v1" just one. A null keeps the default, and an unquoted 42 is accepted as
  // text. Reading stops after the first document, so the broken YAML behind "..." causes no error.
  // An anchor under an unknown key can still be used.
  const FieldCase cases[] = {
      {"venue: v1\n", "sandbox", "v1", "BTC-USD", 1},
      {"name: n1\n", "n1", "n1", "BTC-USD", 1},
      {"symbol: ~\nname: null\n", "sandbox", "sandbox", "BTC-USD", 1},
      {"accounts: []\n", "sandbox", "sandbox", "BTC-USD", 1},
      {"accounts:\n", "sandbox", "sandbox", "BTC-USD", 1},
      {"accounts: [{account_id: a}, {account_id: b}]\n", "sandbox", "sandbox", "BTC-USD", 2},
      {"---\n", "sandbox", "sandbox", "BTC-USD", 1},
      {"symbol: 42\n", "sandbox", "sandbox", "42", 1},
      {"base: &b X-1\nsymbol: *b\n", "sandbox", "sandbox", "X-1", 1},
      {"symbol: A\n---\nsymbol: B\n", "sandbox", "sandbox", "A", 1},
      {"symbol: A\n...\n{{{ not yaml\n", "sandbox", "sandbox", "A", 1},
  };
  const TempDir dir;
  for (const auto& c : cases) {
    const auto cfg = loadText(dir, c.text);
    ASSERT_TRUE(cfg.has_value()) << c.text << " -> " << cfg.error().text;
    EXPECT_EQ(cfg->Name, c.name) << c.text;
    EXPECT_EQ(cfg->Venue, c.venue) << c.text;
    EXPECT_EQ(cfg->Symbol, c.symbol) << c.text;
    EXPECT_EQ(resolvedAccounts(*cfg).size(), c.accounts) << c.text;
  }
}

TEST(ConfigLoad, CacheDirBesideTheConfigFile) {
  // The cache directory is the parent of the configuration path plus history_cache, tidied as
  // text: "./a/../b/c.yml" gives "b/history_cache", and a bare file name gives no leading "./".
  // The paths are meant to be absent, so that each load runs on defaults; a file found at one of
  // them would be read instead.
  const std::pair<std::string, std::string> cases[] = {
      {"conf/sandbox.yml", "conf/history_cache"},
      {"sandbox.yml", "history_cache"},
      {"/etc/sandbox/config.yml", "/etc/sandbox/history_cache"},
      {"./a/../b/c.yml", "b/history_cache"},
  };
  for (const auto& [path, want] : cases) {
    const auto cfg = loadConfig(path);
    ASSERT_TRUE(cfg.has_value()) << path;
    EXPECT_EQ(cfg->HistoryCacheDir, want) << path;
  }
}

// A value of the wrong type is reported with its YAML line and tag, while a value of the right
// type but out of range is reported with its key and no line. A file with no document at all is
// refused, unlike a missing file or a bare "---", which both give defaults.
TEST(ConfigLoad, ErrorsAreOneClearLine) {
  // Some limits depend on other keys or exclude their end. With leverage 20 the margin must stay
  // below 100 / 20 = 5, so 5 itself fails; without leverage the limit shown is 100. An interval of
  // 0.0001 hours is 0.36 seconds, under the one-second minimum, and 169 is one hour over a week.
  // The twenty-digit book_depth is tagged as an integer but does not fit in 64 bits. The funding
  // rate is quoted as written (".nan"), whereas tick_size shows the parsed number (nan).
  const std::pair<std::string, std::string> cases[] = {
      {"", "the file is empty (no YAML document, only blank lines or comments)"},
      {"# nothing but a comment\n\n",
       "the file is empty (no YAML document, only blank lines or comments)"},
      {"mode: Feed\n", "mode: must be \"random\" or \"feed\", got \"Feed\""},
      {"book_depth: abc\n",
       "yaml: line 1: cannot decode !!str \"abc\" into book_depth (an integer)"},
      {"\nbook_depth: 1.5\n",
       "yaml: line 2: cannot decode !!float \"1.5\" into book_depth (an integer)"},
      {"book_depth: 99999999999999999999\n",
       "yaml: line 1: cannot decode !!int \"99999999999999999999\" into book_depth (an integer)"},
      {"book_depth: \"30\"\n",
       "yaml: line 1: cannot decode !!str \"30\" into book_depth (an integer)"},
      {"auto_start: yes\n",
       "yaml: line 1: cannot decode !!str \"yes\" into auto_start (true or false)"},
      {"start_price: [1]\n", "yaml: line 1: cannot decode !!seq into start_price (a number)"},
      {"start_price: !!str 5\n",
       "yaml: line 1: cannot decode !!str \"5\" into start_price (a number)"},
      {"symbol: {a: b}\n", "yaml: line 1: cannot decode !!map into symbol (a text)"},
      {"accounts: {a: 1}\n",
       "yaml: line 1: cannot decode !!map into accounts (a list of accounts)"},
      {"accounts: [x]\n",
       "yaml: line 1: cannot decode !!str \"x\" into accounts entry (a mapping)"},
      {"- a\n- b\n", "yaml: line 1: cannot decode !!seq into the configuration (a mapping)"},
      {"reconnect_base_ms: 0\n", "reconnect_base_ms: must be at least 1, got 0"},
      {"ticker_interval_ms: 0\n", "ticker_interval_ms: must be at least 1, got 0"},
      {"snapshot_interval_ms: -1\n", "snapshot_interval_ms: must be at least 1, got -1"},
      {"book_depth: -1\n", "book_depth: must be at least 0, got -1"},
      {"tick_size: 0\n", "tick_size: must be a finite number greater than 0, got 0"},
      {"tick_size: .nan\n", "tick_size: must be a finite number greater than 0, got nan"},
      {"tick_size: -.inf\n", "tick_size: must be a finite number greater than 0, got -inf"},
      {"reconnect_max_ms: -5\n", "reconnect_max_ms: must be at least 1, got -5"},
      {"slippage: Fixed\n", "slippage: must be \"none\", \"fixed\" or \"book\", got \"Fixed\""},
      {"slippage: \"\"\n", "slippage: must be \"none\", \"fixed\" or \"book\", got \"\""},
      {"slippage: fixed\nslippage_bps: -1\n",
       "slippage_bps: must be at least 0 and below 10000, got -1"},
      {"slippage_bps: 10000\n", "slippage_bps: must be at least 0 and below 10000, got 10000"},
      {"slippage_bps: .inf\n", "slippage_bps: must be at least 0 and below 10000, got inf"},
      {"slippage_bps: .nan\n", "slippage_bps: must be at least 0 and below 10000, got nan"},
      {"leverage: 0.5\n", "leverage: must be 0 (off) or between 1 and 1000, got 0.5"},
      {"leverage: 1001\n", "leverage: must be 0 (off) or between 1 and 1000, got 1001"},
      {"leverage: .nan\n", "leverage: must be 0 (off) or between 1 and 1000, got nan"},
      {"leverage: 20\nmaintenance_margin_pct: 5\n",
       "maintenance_margin_pct: must be at least 0 and below 100 / leverage (5), got 5"},
      {"funding_interval_hours: 0.0001\n",
       "funding_interval_hours: must be 0 (off) or from 1/3600 (a second) to 168 (a week), got "
       "0.0001"},
      {"funding_interval_hours: 169\n",
       "funding_interval_hours: must be 0 (off) or from 1/3600 (a second) to 168 (a week), got "
       "169"},
      {"funding_rate: 0.2\n",
       "funding_rate: must be \"random\" or a number from -0.1 to 0.1, got \"0.2\""},
      {"funding_rate: Random\n",
       "funding_rate: must be \"random\" or a number from -0.1 to 0.1, got \"Random\""},
      {"funding_rate: .nan\n",
       "funding_rate: must be \"random\" or a number from -0.1 to 0.1, got \".nan\""},
      {"funding_rate_mean: -1\n", "funding_rate_mean: must be from -0.1 to 0.1, got -1"},
      {"maintenance_margin_pct: -0.1\n",
       "maintenance_margin_pct: must be at least 0 and below 100 / leverage (100), got -0.1"},
  };
  const TempDir dir;
  for (const auto& [text, want] : cases) {
    const auto cfg = loadText(dir, text);
    ASSERT_FALSE(cfg.has_value()) << text;
    // The path of the file comes first, then the message, with nothing after it.
    EXPECT_EQ(cfg.error().text, dir.path() + "/sandbox.yml: " + want) << text;
  }
}

TEST(ConfigLoad, ReaderErrorsNameTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"name: a\nname: b\n", "yaml: line 2: duplicate key"},
      {"accounts:\n  - account_id: a\n    account_id: b\n", "yaml: line 3: duplicate key"},
      {"name: [unclosed\n", "yaml: line 2: flow sequence without a closing bracket"},
      {"name: \"open\n", "yaml: line 1: double-quoted scalar without closing quote"},
      {"a: b\n c\nd: *nope\n", "yaml: line 3: unknown anchor \"nope\" referenced"},
      {std::string(1000, '['), "yaml: line 1: Max depth (64) exceeded"},
      {"b: &k name\n*k : x\nname: y\n",
       "yaml: line 3: mapping key \"name\" already defined at line 1"},
      // A directive name that is not UTF-8 would make the YAML reader loop forever, and a NUL
      // after some errors would crash it.
      {"%\x96\nname: a\n", "yaml: line 1: invalid UTF-8"},
      {"name: a\nsymbol: caf\xe9\n", "yaml: line 2: invalid UTF-8"},
      {std::string("name: a\n? r:\t\0", 14), "yaml: line 2: NUL character"},
  };
  const TempDir dir;
  for (const auto& [text, want] : cases) {
    const auto cfg = loadText(dir, text);
    ASSERT_FALSE(cfg.has_value()) << text;
    EXPECT_EQ(cfg.error().text, dir.path() + "/sandbox.yml: " + want);
  }
}

// A configuration text and the lines its loading must note, exactly and in order.
using NoteCase = std::pair<std::string, std::vector<std::string>>;

// A failed ASSERT_TRUE returns from this helper alone: the remaining cases are skipped, but the
// calling test goes on.
void expectNotes(std::span<const NoteCase> cases) {
  const TempDir dir;
  for (const auto& [text, want] : cases) {
    std::vector<std::string> notes;
    const auto cfg = loadText(dir, text, notes);
    ASSERT_TRUE(cfg.has_value()) << text << cfg.error().text;
    // Comparing whole vectors checks number and order too, so an empty list demands that loading
    // says nothing.
    EXPECT_EQ(notes, want) << text;
  }
}

TEST(ConfigLoad, UnknownKeysAreNamedOnceWithTheKeyMeant) {
  // A suggestion needs a close match: "nme" lacks one letter of name and gets one, "me" lacks two
  // and gets none, and "lumora_ws" is too far from lumora_ws_url. Two swapped letters, as in
  // "histroy_start", are still close enough. A key repeated in several account entries is noted
  // once, and its note says that it stands in an accounts entry.
  const NoteCase cases[] = {
      {"tick_sise: 0.5\n",
       {"config: unknown key \"tick_sise\" ignored (did you mean \"tick_size\"?)"}},
      {"foo: 1\n", {"config: unknown key \"foo\" ignored"}},
      // Keys are matched exactly, case included; a capital letter is a typo like any other.
      {"Symbol: ETH-USD\n", {"config: unknown key \"Symbol\" ignored (did you mean \"symbol\"?)"}},
      {"histroy_start: x\n",
       {"config: unknown key \"histroy_start\" ignored (did you mean \"history_start\"?)"}},
      {"lumora_ws: ws://h/ws\n", {"config: unknown key \"lumora_ws\" ignored"}},
      {"nme: a\n", {"config: unknown key \"nme\" ignored (did you mean \"name\"?)"}},
      {"me: a\n", {"config: unknown key \"me\" ignored"}},
      // A key without a value is named too: it is as likely a typo.
      {"acounts:\nsymbol: X\n",
       {"config: unknown key \"acounts\" ignored (did you mean \"accounts\"?)"}},
      {"accounts:\n  - acount_id: a\n  - acount_id: b\n    desk: 1\n",
       {"config: unknown key \"acount_id\" in an accounts entry ignored (did you mean "
        "\"account_id\"?)",
        "config: unknown key \"desk\" in an accounts entry ignored"}},
      {"symbol: X\naccounts: [{account_id: a}]\n", {}},
  };
  expectNotes(cases);
}

TEST(ConfigLoad, SurprisingValuesAreAcceptedWithALineSayingWhatTheyDo) {
  // Each note says how the value will act, and one text can cause several. With delays of -5 and
  // -10, the minimum is noted for being below 0 and the maximum for being below the minimum.
  // Delays are limited to a year of 365 days: 365 * 24 * 3600 * 1000 = 31536000000 ms. A
  // slippage_bps is noted when it has no effect, either because it is 0 under "fixed" or because
  // another mode ignores it. The entries with an empty list mark settings that look similar but
  // must stay silent.
  const NoteCase cases[] = {
      {"partial_fill_prob: 1.5\n",
       {"config: partial_fill_prob 1.5 is above 1 and acts as 1: every order fills in two steps"}},
      {"partial_fill_prob: -0.25\n",
       {"config: partial_fill_prob -0.25 is below 0 and acts as 0: no order fills in two steps"}},
      {"partial_fill_prob: .nan\n",
       {"config: partial_fill_prob nan is not a number and acts as "
        "0: no order fills in two steps"}},
      {"partial_fill_prob: 1\nfill_delay_min_ms: 0\nfill_delay_max_ms: 0\n", {}},
      {"fill_delay_min_ms: 500\nfill_delay_max_ms: 100\n",
       {"config: fill_delay_max_ms 100 is below fill_delay_min_ms 500: every fill waits exactly "
        "fill_delay_min_ms"}},
      {"fill_delay_min_ms: -50\n",
       {"config: fill_delay_min_ms -50 is below 0: an order whose delay is drawn below 0 fills at "
        "once"}},
      {"fill_delay_min_ms: -5\nfill_delay_max_ms: -10\n",
       {"config: fill_delay_min_ms -5 is below 0: an order whose delay is drawn below 0 fills at "
        "once",
        "config: fill_delay_max_ms -10 is below fill_delay_min_ms -5: every fill waits exactly "
        "fill_delay_min_ms"}},
      {"fill_delay_min_ms: 40000000000\nfill_delay_max_ms: 40000000001\n",
       {"config: fill_delay_min_ms 40000000000 is beyond a year either way and counts as "
        "31536000000 ms",
        "config: fill_delay_max_ms 40000000001 is beyond a year either way and counts as "
        "31536000000 ms"}},
      {"reconnect_base_ms: 2000\nreconnect_max_ms: 100\n",
       {"config: reconnect_max_ms 100 is below reconnect_base_ms 2000: the first retry waits "
        "about 2000 ms, every later one about 100 ms"}},
      {"slippage: fixed\n",
       {"config: slippage fixed with slippage_bps 0 moves no fill: market orders fill at the "
        "market price"}},
      {"slippage: book\nslippage_bps: 2.5\n",
       {"config: slippage_bps 2.5 moves no fill: only slippage fixed uses it"}},
      {"slippage: fixed\nslippage_bps: 10\n", {}},
      {"slippage: none\n", {}},
  };
  expectNotes(cases);
}

TEST(ConfigLoad, HubURLThatCannotBeDialledIsRefusedWithThePasswordHidden) {
  // Ports 0 and 65536 lie just outside the accepted range. The refused URL is repeated in the
  // message with its password replaced by ***, and this must hold even for "[bad", where the URL
  // as a whole cannot be parsed. An address without a scheme counts as an invalid URL, while a
  // well-formed one with http is told which schemes are accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"ws://127.0.0.1:99999/ws",
       R"("ws://127.0.0.1:99999/ws": the port must be a number from 1 to 65535, got "99999")"},
      {"ws://127.0.0.1:65536/ws",
       R"("ws://127.0.0.1:65536/ws": the port must be a number from 1 to 65535, got "65536")"},
      {"ws://127.0.0.1:0/ws",
       R"("ws://127.0.0.1:0/ws": the port must be a number from 1 to 65535, got "0")"},
      {"ws:///ws", R"("ws:///ws": the URL names no host)"},
      {"http://127.0.0.1:8080/ws",
       R"("http://127.0.0.1:8080/ws": the scheme must be ws or wss, got "http")"},
      {"127.0.0.1:8080/ws", R"("127.0.0.1:8080/ws": not a valid ws:// or wss:// URL)"},
      {"ws://user:s3cret@hub.example:99999/",
       R"("ws://user:***@hub.example:99999/": the port must be a number from 1 to 65535, got "99999")"},
      {"ws://user:s3cret@[bad/", R"("ws://user:***@[bad/": not a valid ws:// or wss:// URL)"},
  };
  const TempDir dir;
  for (const auto& [url, want] : cases) {
    // The double quotes make the URL a YAML string whatever characters it contains.
    const auto cfg = loadText(dir, "lumora_ws_url: \"" + url + "\"\n");
    ASSERT_FALSE(cfg.has_value()) << url;
    EXPECT_EQ(cfg.error().text, dir.path() + "/sandbox.yml: lumora_ws_url: " + want);
  }
  // A user, a password and a query are no reason to refuse a URL.
  EXPECT_TRUE(loadText(dir, "lumora_ws_url: wss://user:pw@hub.example:443/ws?v=1\n").has_value());
}

TEST(ConfigLoad, UnreadableFileIsAnError) {
  const TempDir dir;
  // A directory exists but cannot be read as a file, so it must fail instead of falling back to
  // defaults as a missing path does.
  const auto cfg = loadConfig(dir.path());
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().text, "read " + dir.path() + ": is a directory");
}

TEST(ConfigLoad, ApiKeyFromEnvironment) {
  const TempDir dir;
  const std::string path = dir.write("sandbox.yml", "lumora_api_key: from-file\n");
  {
    // The enclosing block ends this override before the next one sets the same variable.
    const ScopedEnv key("LUMORA_API_KEY", "from-env");
    EXPECT_EQ(loadConfig(path)->LumoraAPIKey, "from-env");
  }
  {
    // An empty variable counts as unset, so the key from the file stays.
    const ScopedEnv key("LUMORA_API_KEY", "");
    EXPECT_EQ(loadConfig(path)->LumoraAPIKey, "from-file");
  }
}

// One call of validate: the four texts and the step go into the Config fields for mode, history
// source, start, end and granularity in seconds.
struct ValidateCase {
  std::string mode, source, start, end;
  std::int64_t step;
  std::string want;  // empty: valid
};

TEST(ConfigValidate, ModeAndHistoryWindow) {
  using namespace std::chrono;
  // Noon on 1 June 2025, passed in as the current time so that the outcome does not depend on the
  // day the test runs.
  const auto now = sys_days{2025y / 6 / 1} + 12h;
  // Source, window and step matter in feed mode alone, so "random" passes with nonsense in all of
  // them. The mode is checked before the source, and the source before the times. The end may
  // equal the current time: 12:00 passes and 12:01 fails. 2024-02-29 is a real day, so that case
  // gets as far as the bad minute in its end, while 2023-02-29 is refused. Valid steps depend on
  // the source: 180 seconds suits bitstamp but not coinbase, and 259200 is three days.
  const ValidateCase cases[] = {
      {"", "", "", "", 7, ""},
      {"random", "nope", "bad", "bad", 7, ""},
      {"Feed", "", "", "", 60, "mode: must be \"random\" or \"feed\", got \"Feed\""},
      {"feed", "kraken", "", "", 60,
       "history_source: must be \"coinbase\" or \"bitstamp\", got \"kraken\""},
      {"feed", "coinbase", "2024-01-01 00:00", "2024-01-02T00:00", 60,
       "history_start: parsing time \"2024-01-01 00:00\": want the form YYYY-MM-DDTHH:MM"},
      {"feed", "coinbase", "2024-01-01T00:00Z", "2024-01-02T00:00", 60,
       "history_start: parsing time \"2024-01-01T00:00Z\": want the form YYYY-MM-DDTHH:MM"},
      {"feed", "coinbase", "2024-13-01T00:00", "2024-01-02T00:00", 60,
       "history_start: parsing time \"2024-13-01T00:00\": month out of range"},
      {"feed", "coinbase", "2023-02-29T00:00", "2024-01-02T00:00", 60,
       "history_start: parsing time \"2023-02-29T00:00\": day out of range"},
      {"feed", "coinbase", "2024-01-01T24:00", "2024-01-02T00:00", 60,
       "history_start: parsing time \"2024-01-01T24:00\": hour out of range"},
      {"feed", "coinbase", "2024-02-29T23:59", "2024-03-01T00:60", 60,
       "history_end: parsing time \"2024-03-01T00:60\": minute out of range"},
      {"feed", "coinbase", "2024-01-01T00:00", "2024-01-01T00:00", 60,
       "history_start (2024-01-01T00:00) must be before history_end (2024-01-01T00:00)"},
      {"feed", "coinbase", "2025-06-01T11:00", "2025-06-01T12:00", 60, ""},
      {"feed", "coinbase", "2025-06-01T11:00", "2025-06-01T12:01", 60,
       "history_end (2025-06-01T12:01) must not be in the future"},
      // Past the year 2262 the clock's nanoseconds overflow; the end is still in the future.
      {"feed", "coinbase", "2025-06-01T11:00", "2999-01-01T00:00", 60,
       "history_end (2999-01-01T00:00) must not be in the future"},
      {"feed", "coinbase", "2025-06-01T11:00", "9999-12-31T23:59", 60,
       "history_end (9999-12-31T23:59) must not be in the future"},
      {"feed", "bitstamp", "2024-01-01T00:00", "2024-01-02T00:00", 180, ""},
      {"feed", "coinbase", "2024-01-01T00:00", "2024-01-02T00:00", 180,
       "history_granularity_sec: 180 is not a valid step for source \"coinbase\""},
      {"feed", "bitstamp", "2024-01-01T00:00", "2024-01-02T00:00", 259200, ""},
      {"feed", "coinbase", "2024-01-01T00:00", "2024-01-02T00:00", 86400, ""},
  };
  for (const auto& c : cases) {
    // A fresh Config for each case keeps the other fields at their defaults, so an error can come
    // only from the five fields set here.
    Config cfg;
    cfg.Mode = c.mode;
    cfg.HistorySource = c.source;
    cfg.HistoryStart = c.start;
    cfg.HistoryEnd = c.end;
    cfg.HistoryGranularitySec = c.step;
    const auto result = validate(cfg, now);
    // Success is turned into an empty text, which lets one comparison cover valid and refused
    // cases alike.
    EXPECT_EQ(result.has_value() ? "" : result.error().text, c.want)
        << c.mode << " " << c.source << " " << c.start << " " << c.end;
  }
}

}  // namespace
}  // namespace sandbox
