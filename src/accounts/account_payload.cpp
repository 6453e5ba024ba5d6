/*
 * Builds an account's published figures from its cash and open positions, and writes them as JSON.
 * The positions are encoded into their own array text first, which is then inserted whole into the
 * account object. A failure in either step returns an error instead of partial text.
 */
#include "accounts/account_payload.h"

#include "config/slippage.h"
#include "json/writer.h"

namespace sandbox {

AccountPayload buildAccountPayload(const Config& cfg, const AccountConfig& account, double cash,
                                   std::vector<PositionPayload> positions) {
  double unrealised = 0;
  double marginUsed = 0;
  for (const PositionPayload& position : positions) {
    unrealised += position.UnrealizedPnL;
    marginUsed += position.Margin;
  }
  // For example, cash 200 on a starting balance of 1000 gives a balance of 1200. Positions with
  // unrealised results of 30 and -10 and margins of 100 and 50 then give equity 1220 and 1050
  // available.
  const double balance = cash + cfg.StartingBalance;
  // Wallet, BookDepth and TotalFee are not set here, so they keep their empty or zero defaults and
  // stay out of the JSON unless the caller fills them in.
  return AccountPayload{.AccountID = resolvedAccountID(account.AccountID),
                        .Venue = cfg.Venue,
                        .SlippagePct = slippagePercent(cfg),
                        .Equity = unrealised + balance,
                        .Balance = balance,
                        .MarginUsed = marginUsed,
                        .AvailableBalance = balance - marginUsed,
                        .UnrealizedPnL = unrealised,
                        .Positions = std::move(positions)};
}

// Room for an account's members and for one position: each text laid out in one allocation.
constexpr std::size_t kAccountPayloadRoom = 320;
constexpr std::size_t kPositionPayloadRoom = 192;

Result<std::string> encodeAccountPayload(const AccountPayload& a) {
  std::string positions;
  if (!a.Positions.empty()) positions.reserve(kPositionPayloadRoom * a.Positions.size());
  for (const PositionPayload& position : a.Positions) {
    // An empty text means this is the first position, so it opens the array; later ones get a
    // comma. Without positions the text stays empty, and the key is left out rather than written
    // as an empty array.
    positions += positions.empty() ? '[' : ',';
    if (auto done = appendPositionPayload(positions, position); !done) {
      return std::unexpected(done.error());
    }
  }
  if (!positions.empty()) positions += ']';

  std::string out;
  // Only a size hint: longer texts still fit, at the cost of another allocation.
  out.reserve(kAccountPayloadRoom + positions.size());
  JsonWriter w(out);
  w.beginObject();
  w.key("account_id"_key).string(a.AccountID);
  w.key("venue"_key).string(a.Venue);
  if (!a.Wallet.empty()) w.key("wallet"_key).string(a.Wallet);
  if (a.SlippagePct != 0) w.key("slippage_pct"_key).number(a.SlippagePct);
  if (a.BookDepth != 0) w.key("book_depth"_key).integer(a.BookDepth);
  if (a.Equity != 0) w.key("equity"_key).number(a.Equity);
  if (a.Balance != 0) w.key("balance"_key).number(a.Balance);
  if (a.MarginUsed != 0) w.key("margin_used"_key).number(a.MarginUsed);
  if (a.AvailableBalance != 0) w.key("available_balance"_key).number(a.AvailableBalance);
  if (a.UnrealizedPnL != 0) w.key("unrealized_pnl"_key).number(a.UnrealizedPnL);
  if (!positions.empty()) w.key("positions"_key).raw(positions);
  if (a.TotalFee != 0) w.key("total_fee"_key).number(a.TotalFee);
  w.endObject();
  if (auto done = w.finish(); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace sandbox
