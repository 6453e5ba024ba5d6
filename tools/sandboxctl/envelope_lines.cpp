/*
 * Builds the text by table lookup: describePayload finds the describe function for the envelope's
 * type, which reads the payload into a record and joins the chosen values with a Line. Except for
 * orders, the records are filled through the JsonField tables here. A describe function gives
 * nullopt when the payload does not decode, and describePayload then falls back on the type and
 * the raw JSON. The caller's parser is reused for each parse, so values are copied into the record
 * before the text is made. Only describeOrder uses the known orders.
 */
#include "envelope_lines.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "accounts/position_tracker.h"
#include "base/log.h"
#include "json/reader.h"
#include "known_orders.h"
#include "number_text.h"
#include "order_updates.h"
#include "protocol/order_payload.h"

namespace sandbox::ctl {
namespace {

// A money amount: at most two decimals, without trailing zeros.
std::string money(double value) {
  std::string text = fixed2(value);
  // Zeros are trimmed only behind a decimal point; without this test a text "100" would shrink to
  // "1". "100250.00" loses its zeros and then the bare point, which gives "100250", and "12.50"
  // gives "12.5".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A tiny negative amount that rounds to "-0.00" has been trimmed to "-0" by now, so the sign is
  // dropped last.
  if (text == "-0") text = "0";
  return text;
}

// Joins words with single spaces. Both adders return the line itself, so calls chain, also on a
// temporary, as long as take() ends the same expression.
class Line {
 public:
  Line& word(std::string_view text) {
    // An empty text adds no space either, so a missing symbol or side leaves no gap in the line.
    if (text.empty()) return *this;
    if (!text_.empty()) text_ += ' ';
    text_ += text;
    return *this;
  }
  // key=value, left out when the value is zero
  Line& field(std::string_view key, double value, std::string (*form)(double) = decimalText) {
    // The raw value is tested, not its text: an amount of 0.001 is not zero and still appears,
    // though money may write it as "0". A figure that must show even at zero goes through word()
    // instead.
    if (value == 0) return *this;
    return word(std::string(key) + "=" + form(value));
  }
  // Moves the text out, so a line is finished after this call.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// Callers name Record explicitly because it cannot be deduced from a plain array passed as a span.
// On failure the record may be partly filled, so it must be used only when this gives true.
template <typename Record>
bool decode(std::string_view json, simdjson::dom::parser& parser, Record& record,
            std::span<const JsonField<Record>> fields) {
  const auto value = parseJson(parser, json);
  return value && value->is_object() && readObject(*value, record, fields);
}

struct TickerView {
  std::string symbol;
  double price = 0;
  double bid = 0;
  double ask = 0;
};

constexpr JsonField<TickerView> kTickerFields[] = {
    {"symbol", readMember<&TickerView::symbol, readString>},
    {"price", readMember<&TickerView::price, readDouble>},
    {"best_bid", readMember<&TickerView::bid, readDouble>},
    {"best_ask", readMember<&TickerView::ask, readDouble>},
};

struct LevelView {
  double price = 0;
  std::string side;
};

constexpr JsonField<LevelView> kLevelFields[] = {
    {"price", readMember<&LevelView::price, readDouble>},
    {"side", readMember<&LevelView::side, readString>},
};

struct SnapshotView {
  std::string symbol;
  std::vector<LevelView> book;
};

// A null book counts as an empty one, so such a snapshot is still described, with levels=0. One
// level that cannot be read fails the whole snapshot, which is then shown as raw JSON.
Result<void> readBook(JsonValue value, SnapshotView& snapshot) {
  if (value.is_null()) return {};
  simdjson::dom::array levels;
  if (value.get(levels) != simdjson::SUCCESS) return std::unexpected(kindError("array", value));
  for (const JsonValue level : levels) {
    // The level is appended first and filled in place; a half-read one does no harm because the
    // error makes the caller discard the snapshot.
    if (auto read = readObject(level, snapshot.book.emplace_back(), kLevelFields); !read) {
      return read;
    }
  }
  return {};
}

constexpr JsonField<SnapshotView> kSnapshotFields[] = {
    {"symbol", readMember<&SnapshotView::symbol, readString>},
    {"book", readBook},
};

struct TradeView {
  std::string symbol;
  double price = 0;
  double size = 0;
};

constexpr JsonField<TradeView> kTradeFields[] = {
    {"symbol", readMember<&TradeView::symbol, readString>},
    {"price", readMember<&TradeView::price, readDouble>},
    {"size", readMember<&TradeView::size, readDouble>},
};

// Used both for position envelopes and for the entries of an account's positions, so a change here
// affects both descriptions.
constexpr JsonField<PositionPayload> kPositionFields[] = {
    {"symbol", readMember<&PositionPayload::Symbol, readString>},
    {"side", readMember<&PositionPayload::Side, readString>},
    {"size", readMember<&PositionPayload::Size, readDouble>},
    {"entry_price", readMember<&PositionPayload::EntryPrice, readDouble>},
    {"mark_price", readMember<&PositionPayload::MarkPrice, readDouble>},
    {"liq_price", readMember<&PositionPayload::LiqPrice, readDouble>},
    {"unrealized_pnl", readMember<&PositionPayload::UnrealizedPnL, readDouble>},
    {"margin", readMember<&PositionPayload::Margin, readDouble>},
    {"funding", readMember<&PositionPayload::Funding, readDouble>},
    {"fee", readMember<&PositionPayload::Fee, readDouble>},
    {"fee_percent", readMember<&PositionPayload::FeePercent, readDouble>},
};

struct AccountView {
  std::string account;
  double balance = 0;
  double equity = 0;
  double unrealized = 0;
  double marginUsed = 0;
  double totalFee = 0;
  std::vector<PositionPayload> positions;
};

// Follows the same rules as readBook: null means no positions, and one bad entry fails the whole
// account.
Result<void> readPositions(JsonValue value, AccountView& account) {
  if (value.is_null()) return {};
  simdjson::dom::array entries;
  if (value.get(entries) != simdjson::SUCCESS) return std::unexpected(kindError("array", value));
  for (const JsonValue entry : entries) {
    if (auto read = readObject(entry, account.positions.emplace_back(), kPositionFields); !read) {
      return read;
    }
  }
  return {};
}

constexpr JsonField<AccountView> kAccountFields[] = {
    {"account_id", readMember<&AccountView::account, readString>},
    {"balance", readMember<&AccountView::balance, readDouble>},
    {"equity", readMember<&AccountView::equity, readDouble>},
    {"unrealized_pnl", readMember<&AccountView::unrealized, readDouble>},
    {"margin_used", readMember<&AccountView::marginUsed, readDouble>},
    {"total_fee", readMember<&AccountView::totalFee, readDouble>},
    {"positions", readPositions},
};

std::optional<std::string> describeTicker(const Envelope& env, simdjson::dom::parser& parser,
                                          KnownOrders&) {
  TickerView t;
  if (!decode<TickerView>(env.Payload, parser, t, kTickerFields)) return std::nullopt;
  return Line()
      .word(t.symbol)
      .word(decimalText(t.price))
      .field("bid", t.bid)
      .field("ask", t.ask)
      .take();
}

std::optional<std::string> describeSnapshot(const Envelope& env, simdjson::dom::parser& parser,
                                            KnownOrders&) {
  SnapshotView s;
  if (!decode<SnapshotView>(env.Payload, parser, s, kSnapshotFields)) return std::nullopt;
  // The infinities stand for a side without levels. Any real price replaces them, and a side that
  // keeps its infinity is left out below.
  double bid = -std::numeric_limits<double>::infinity();
  double ask = std::numeric_limits<double>::infinity();
  for (const LevelView& level : s.book) {
    // Takes the highest bid and the lowest ask, so the levels may come in any order: bids of
    // 105002 and 105003 give bid=105003. A level with another side changes neither price but still
    // counts in levels.
    if (level.side == "bid") bid = std::max(bid, level.price);
    if (level.side == "ask") ask = std::min(ask, level.price);
  }
  Line line;
  line.word(s.symbol);
  if (std::isfinite(bid)) line.word("bid=" + decimalText(bid));
  if (std::isfinite(ask)) line.word("ask=" + decimalText(ask));
  return line.word("levels=" + std::to_string(s.book.size())).take();
}

std::optional<std::string> describeTrade(const Envelope& env, simdjson::dom::parser& parser,
                                         KnownOrders&) {
  TradeView t;
  if (!decode<TradeView>(env.Payload, parser, t, kTradeFields)) return std::nullopt;
  return Line()
      .word(t.symbol)
      .word(decimalText(t.size))
      .word("@")
      .word(decimalText(t.price))
      .take();
}

// A number of a command's meta ("new_price"), as it came when it is no number.
std::string metaNumber(const std::string& json, simdjson::dom::parser& parser) {
  // The value arrives as JSON text, so it is parsed again on its own. This reuses the parser,
  // which is possible because the order has been decoded by then.
  double value = 0;
  const auto parsed = parseJson(parser, json);
  if (!parsed || !readDouble(*parsed, value)) return json;
  return decimalText(value);
}

std::optional<std::string> describeOrder(const Envelope& env, simdjson::dom::parser& parser,
                                         KnownOrders& orders) {
  // Exceptions are handled first and return before the known orders are touched, so a refused
  // change does not pass through them. Any other update falls through to the plain payload
  // decoding.
  if (const auto update = decodeOrderUpdate(env, parser);
      update && update->status == UpdateStatus::Exception) {
    return Line()
        .word("exception")
        .word(update->payload.OrderID)
        .word(update->action + ":")
        .word(update->message)
        .take();
  }
  auto decoded = decodeOrderPayload(env.Payload, parser);
  if (!decoded) return std::nullopt;
  // The line is built from what the known orders give back, not from the payload as it came, since
  // an update may lack the side, price or quantity.
  const OrderPayload order = orders.take(std::move(*decoded));
  Line line;
  // The dash keeps the first place filled, so that an order id is not read as the status.
  line.word(order.Status.empty() ? "-" : order.Status).word(order.OrderID).word(order.Side);
  line.field("qty", order.Qty).field("filled", order.FilledQty);
  line.field("leaves", order.LeavesQty).field("price", order.Price);
  if (order.ReduceOnly) line.word("reduce-only");
  line.field("fee", order.Fee, money);
  // The keys are looked up in this fixed order, so the line does not depend on how Meta orders its
  // entries.
  for (const char* key : {"new_price", "new_qty", "mark_price"}) {
    if (const auto it = order.Meta.find(key); it != order.Meta.end()) {
      line.word(std::string(key) + "=" + metaNumber(it->second, parser));
    }
  }
  return line.take();
}

std::optional<std::string> describeAccount(const Envelope& env, simdjson::dom::parser& parser,
                                           KnownOrders&) {
  AccountView a;
  if (!decode<AccountView>(env.Payload, parser, a, kAccountFields)) return std::nullopt;
  Line line;
  // Balance and equity are added as words so that they show even at zero; the figures after them
  // are left out when zero.
  line.word(a.account).word("balance=" + money(a.balance)).word("equity=" + money(a.equity));
  line.field("upnl", a.unrealized, money);
  line.field("margin_used", a.marginUsed, money).field("total_fee", a.totalFee, money);
  // Each position adds its own group of words to the same line, so a liq or funding figure belongs
  // to the position written just before it.
  for (const PositionPayload& p : a.positions) {
    line.word(p.Side).word(decimalText(p.Size)).word("@").word(money(p.EntryPrice));
    line.field("liq", p.LiqPrice, money).field("funding", p.Funding, money);
  }
  return line.take();
}

std::optional<std::string> describePosition(const Envelope& env, simdjson::dom::parser& parser,
                                            KnownOrders&) {
  PositionPayload p;
  if (!decode<PositionPayload>(env.Payload, parser, p, kPositionFields)) return std::nullopt;
  Line line;
  line.word(p.Symbol).word(p.Side).word("size=" + decimalText(p.Size));
  line.field("entry", p.EntryPrice, money).field("mark", p.MarkPrice, money);
  line.field("liq", p.LiqPrice, money).field("upnl", p.UnrealizedPnL, money);
  line.field("margin", p.Margin, money).field("funding", p.Funding, money);
  line.field("fee", p.Fee, money).field("fee%", p.FeePercent);
  return line.take();
}

}  // namespace

std::string clockText(std::int64_t unixNanos) {
  // A missing time gets a placeholder as wide as a real one, 12 characters, which keeps the
  // columns aligned.
  if (unixNanos <= 0) return "--:--:--.---";
  const std::time_t seconds = static_cast<std::time_t>(unixNanos / 1'000'000'000);
  const auto millis = static_cast<int>(unixNanos / 1'000'000 % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  const std::size_t size = std::strftime(text, sizeof text, "%H:%M:%S", &local);
  // Adding 1000 and dropping the first digit pads the milliseconds to three digits: 42 becomes
  // 1042 and then "042".
  return std::string(text, size) + "." + std::to_string(1000 + millis).substr(1);
}

std::string describePayload(const Envelope& env, simdjson::dom::parser& parser,
                            KnownOrders& orders) {
  using Describe =
      std::optional<std::string> (*)(const Envelope&, simdjson::dom::parser&, KnownOrders&);
  // A new envelope type needs a describe function of this signature and an entry here; until then
  // its envelopes are shown as raw JSON.
  static constexpr std::pair<std::string_view, Describe> kByType[] = {
      {"ticker", describeTicker}, {"snapshot", describeSnapshot}, {"trade", describeTrade},
      {"order", describeOrder},   {"account", describeAccount},   {"position", describePosition},
  };
  for (const auto& [type, describe] : kByType) {
    if (env.Type != type) continue;
    if (auto text = describe(env, parser, orders)) return std::move(*text);
    // The type matched but its payload did not decode, so no other entry can apply and the
    // fallback below takes over.
    break;
  }
  return Line().word(env.Type.empty() ? "-" : env.Type).word(env.Payload).take();
}

std::string envelopeLine(const Envelope& env, simdjson::dom::parser& parser, KnownOrders& orders) {
  // A topic that is empty is skipped by word(), so the description then follows the time directly.
  return Line()
      .word(clockText(env.TS))
      .word(env.Topic)
      .word(describePayload(env, parser, orders))
      .take();
}

}  // namespace sandbox::ctl
