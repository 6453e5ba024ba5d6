/*
 * Fills a Config from a parsed YAML tree. The root mapping is walked pair by pair, each key is
 * looked up in a table of member pointers, and the type of the member found there picks the
 * decoder. The number and boolean decoders go by the resolved YAML tag before they read the text.
 * The first error ends the walk, and fields decoded before it keep their new values. A key without
 * a table entry is no error: it goes to one UnknownKeys object, shared by the root and the account
 * entries.
 */
#include "config/decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <variant>

#include "base/log.h"
#include "config/key_suggestion.h"
#include "config/yaml_core_schema.h"

namespace sandbox {
namespace {

using Field = std::variant<std::string Config::*, std::int64_t Config::*, double Config::*,
                           bool Config::*, std::vector<AccountConfig> Config::*>;

struct Binding {
  std::string_view key;
  Field field;
};

// A setting can be read from YAML only through an entry here; without one its key is reported as
// unknown. The order matters for suggestions too: of two keys equally near to a typo, the earlier
// one is named.
const Binding kBindings[] = {
    {"accounts", &Config::Accounts},
    {"lumora_ws_url", &Config::LumoraWSURL},
    {"lumora_api_key", &Config::LumoraAPIKey},
    {"symbol", &Config::Symbol},
    {"start_price", &Config::StartPrice},
    {"tick_size", &Config::TickSize},
    {"book_depth", &Config::BookDepth},
    {"name", &Config::Name},
    {"venue", &Config::Venue},
    {"ticker_interval_ms", &Config::TickerIntervalMs},
    {"snapshot_interval_ms", &Config::SnapshotIntervalMs},
    {"fill_delay_min_ms", &Config::FillDelayMinMs},
    {"fill_delay_max_ms", &Config::FillDelayMaxMs},
    {"partial_fill_prob", &Config::PartialFillProb},
    {"price_volatility", &Config::PriceVolatility},
    {"slippage", &Config::Slippage},
    {"slippage_bps", &Config::SlippageBps},
    {"mode", &Config::Mode},
    {"history_source", &Config::HistorySource},
    {"history_start", &Config::HistoryStart},
    {"history_end", &Config::HistoryEnd},
    {"history_granularity_sec", &Config::HistoryGranularitySec},
    {"history_cache_dir", &Config::HistoryCacheDir},
    {"reconnect_base_ms", &Config::ReconnectBaseMs},
    {"reconnect_max_ms", &Config::ReconnectMaxMs},
    {"starting_balance", &Config::StartingBalance},
    {"charge_fees", &Config::ChargeFees},
    {"leverage", &Config::Leverage},
    {"maintenance_margin_pct", &Config::MaintenanceMarginPct},
    {"funding_interval_hours", &Config::FundingIntervalHours},
    {"funding_rate", &Config::FundingRate},
    {"funding_rate_mean", &Config::FundingRateMean},
    {"account_ttl_seconds", &Config::AccountTTLSeconds},
    {"auto_start", &Config::AutoStart},
    {"random_seed", &Config::RandomSeed},
    {"state_path", &Config::StatePath},
    {"coinbase_api_url", &Config::CoinbaseAPIURL},
    {"bitstamp_api_url", &Config::BitstampAPIURL},
};

// The keys above, and below those of an accounts entry: what a key that is not known may be a
// typo of.
const std::vector<std::string_view>& knownKeys() {
  // Built on the first call and kept; the views point at string literals, so they stay valid.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const Binding& binding : kBindings) out.push_back(binding.key);
    return out;
  }();
  return keys;
}
constexpr std::string_view kAccountKeys[] = {"account_id"};

// Names each key that is not known once: keys are matched exactly as written, so a typo or a
// capital letter would otherwise leave a setting at its default without a word.
class UnknownKeys {
 public:
  explicit UnknownKeys(const ConfigNote& note) : note_(note) {}

  void report(std::string_view key, std::string_view where,
              std::span<const std::string_view> known) {
    // The place is part of what is remembered: a key unknown in two account entries is named once,
    // but the same key at the root is named again.
    if (!note_ || !reported_.emplace(std::string(where), std::string(key)).second) return;
    std::string line = "config: unknown key " + quote(key) + std::string(where) + " ignored";
    if (const auto nearest = nearestKey(key, known))
      line += " (did you mean " + quote(*nearest) + "?)";
    note_(line);
  }

 private:
  // Held by reference, so the note has to outlive this object.
  const ConfigNote& note_;
  std::set<std::pair<std::string, std::string>> reported_;
};

// A value as written: the node it stands for, and the line where it stands (an alias's own
// line, not its anchor's).
struct Value {
  const YamlNode& node;
  int line;
};

// Builds the error that the decoders share: the line, the resolved tag, the text of a scalar, then
// the key and what it wants. Lists and mappings show their tag alone.
std::unexpected<Error> mismatch(Value at, std::string_view key, std::string_view want) {
  const YamlNode& value = at.node;
  std::string text = "yaml: line " + std::to_string(at.line) + ": cannot decode " +
                     std::string(resolvedTag(value));
  // Where a reference was expanded, written holds the text from before, so the message shows the
  // reference and not the value it brought in.
  if (value.kind == YamlKind::Scalar) {
    text += " " + quote(value.written.empty() ? value.text : value.written);
  }
  return fail(text + " into " + std::string(key) + " (" + std::string(want) + ")");
}

bool isNull(const YamlNode& value) {
  return value.kind == YamlKind::Scalar && resolvedTag(value) == "!!null";
}

// Succeeds only when the number uses up the whole text: 12x stops at the x and fails, as do an
// empty text and a number too large for T.
template <typename T>
bool parseWhole(std::string_view text, T& out, int base) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool parseCoreInt(std::string_view text, std::int64_t& out) {
  const auto form = coreIntForm(text);
  if (!form) return false;
  if (form->base != 10) return parseWhole(form->digits, out, form->base);
  // The sign goes to from_chars, which reads the most negative value too, but not a '+'.
  return parseWhole(text.starts_with('+') ? text.substr(1) : text, out, 10);
}

// The sign is taken off by hand because from_chars accepts no plus: -2.5 is read as 2.5 and then
// negated. A number out of range, such as 1e999, fails.
bool parseCoreFloat(std::string_view text, double& out) {
  if (const auto special = coreSpecialFloat(text)) {
    out = *special;
    return true;
  }
  const bool negative = text.starts_with('-');
  const std::string_view body = (negative || text.starts_with('+')) ? text.substr(1) : text;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), out, std::chars_format::general);
  if (ec != std::errc{} || end != body.data() + body.size()) return false;
  if (negative) out = -out;
  return true;
}

// Takes a scalar's text whatever its tag, so an unquoted 123 is a valid symbol and a funding rate
// keeps its digits as written.
Result<void> decodeString(Value at, std::string_view key, std::string& out) {
  if (at.node.kind != YamlKind::Scalar) return mismatch(at, key, "a text");
  out = at.node.text;
  return {};
}

// The tag has to be an integer's, so 20.0 or a quoted 20 is refused. Parsing into a local leaves
// the field as it was on failure.
Result<void> decodeInt(Value at, std::string_view key, std::int64_t& out) {
  std::int64_t parsed = 0;
  if (at.node.kind != YamlKind::Scalar || resolvedTag(at.node) != "!!int" ||
      !parseCoreInt(at.node.text, parsed)) {
    return mismatch(at, key, "an integer");
  }
  out = parsed;
  return {};
}

// Whole numbers go through parseCoreInt first, which also reads other bases: 0x10 gives 16. A
// decimal integer too long for 64 bits falls through to the floating-point parser and is accepted
// there, rounded to a double.
Result<void> decodeDouble(Value at, std::string_view key, double& out) {
  const std::string_view tag = resolvedTag(at.node);
  std::int64_t whole = 0;
  if (at.node.kind == YamlKind::Scalar && tag == "!!int" && parseCoreInt(at.node.text, whole)) {
    out = static_cast<double>(whole);
    return {};
  }
  double parsed = 0;
  if (at.node.kind != YamlKind::Scalar || (tag != "!!float" && tag != "!!int") ||
      !parseCoreFloat(at.node.text, parsed)) {
    return mismatch(at, key, "a number");
  }
  out = parsed;
  return {};
}

// In the YAML core schema yes, no, on and off are texts, so they end in the mismatch.
Result<void> decodeBool(Value at, std::string_view key, bool& out) {
  const std::string_view text = at.node.text;
  if (at.node.kind == YamlKind::Scalar && resolvedTag(at.node) == "!!bool") {
    out = text == "true" || text == "True" || text == "TRUE";
    return {};
  }
  return mismatch(at, key, "true or false");
}

int lineOf(const YamlNode* written, const YamlNode& fallback) {
  return written != nullptr && written->line > 0 ? written->line : fallback.line;
}

// Calls visit(keyText, value) for every pair with a text key, with a null value for a null (which
// keeps what the field held); the same key twice is an error.
template <typename Visit>
Result<void> forEachPair(const YamlNode& mapping, Visit visit) {
  std::map<std::string, int, std::less<>> seen;
  for (std::size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
    const YamlNode* key = dereference(mapping.children[i]);
    const YamlNode* value = dereference(mapping.children[i + 1]);
    if (key == nullptr || key->kind != YamlKind::Scalar) continue;
    const auto [at, inserted] = seen.emplace(key->text, key->line);
    if (!inserted) {
      return fail("yaml: line " + std::to_string(key->line) + ": mapping key " + quote(key->text) +
                  " already defined at line " + std::to_string(at->second));
    }
    // The visitor is called for a null as well, so that an unknown key without a value is still
    // reported.
    if (value == nullptr || isNull(*value)) {
      if (auto done = visit(key->text, nullptr); !done) return done;
      continue;
    }
    // Lives only for this turn of the loop; a visitor must not keep the pointer.
    const Value written{*value, lineOf(mapping.children[i + 1], *key)};
    if (auto done = visit(key->text, &written); !done) return done;
  }
  return {};
}

// The list is built aside and moved in at the end, so it replaces the earlier accounts as a whole,
// and a bad entry leaves them as they were.
Result<void> decodeAccounts(Value at, std::string_view key, std::vector<AccountConfig>& out,
                            UnknownKeys& unknown) {
  if (at.node.kind != YamlKind::Sequence) return mismatch(at, key, "a list of accounts");
  std::vector<AccountConfig> accounts;
  accounts.reserve(at.node.children.size());
  for (const YamlNode* child : at.node.children) {
    // Added before the null check, so an empty list item still counts as an account, with an empty
    // id.
    AccountConfig& account = accounts.emplace_back();
    const YamlNode* item = dereference(child);
    if (item == nullptr || isNull(*item)) continue;
    const Value entry{*item, lineOf(child, at.node)};
    if (item->kind != YamlKind::Mapping) return mismatch(entry, "accounts entry", "a mapping");
    auto done = forEachPair(*item, [&](std::string_view name, const Value* field) {
      if (name == "account_id") {
        return field ? decodeString(*field, "account_id", account.AccountID) : Result<void>{};
      }
      unknown.report(name, " in an accounts entry", kAccountKeys);
      return Result<void>{};
    });
    if (!done) return done;
  }
  out = std::move(accounts);
  return {};
}

// Each member type compiles to just its own branch. A type added to Field needs a branch here too,
// or the lambda would run off its end without returning a result.
Result<void> decodeField(const Binding& binding, Value at, Config& target, UnknownKeys& unknown) {
  return std::visit(
      [&](auto member) -> Result<void> {
        auto& slot = target.*member;
        using T = std::decay_t<decltype(slot)>;
        if constexpr (std::is_same_v<T, std::string>) return decodeString(at, binding.key, slot);
        if constexpr (std::is_same_v<T, std::int64_t>) return decodeInt(at, binding.key, slot);
        if constexpr (std::is_same_v<T, double>) return decodeDouble(at, binding.key, slot);
        if constexpr (std::is_same_v<T, bool>) return decodeBool(at, binding.key, slot);
        if constexpr (std::is_same_v<T, std::vector<AccountConfig>>) {
          return decodeAccounts(at, binding.key, slot, unknown);
        }
      },
      binding.field);
}

}  // namespace

Result<void> decodeConfig(const YamlNode* root, Config& target, const ConfigNote& note) {
  root = dereference(root);
  // An empty document is valid and leaves the target as it was.
  if (root == nullptr || isNull(*root)) return {};
  if (root->kind != YamlKind::Mapping) {
    return mismatch(Value{*root, std::max(root->line, 1)}, "the configuration", "a mapping");
  }
  UnknownKeys unknown(note);
  return forEachPair(*root, [&](std::string_view key, const Value* value) -> Result<void> {
    for (const Binding& binding : kBindings) {
      if (binding.key == key)
        return value ? decodeField(binding, *value, target, unknown) : Result<void>{};
    }
    unknown.report(key, "", knownKeys());
    return {};
  });
}

}  // namespace sandbox
