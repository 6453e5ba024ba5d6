#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/position_tracker.h"
#include "base/error.h"
#include "config/config.h"

namespace sandbox {

// The payload of an account envelope.
struct AccountPayload {
  std::string AccountID;
  std::string Venue;
  std::string Wallet;
  double SlippagePct = 0;
  std::int64_t BookDepth = 0;
  double Equity = 0;
  double Balance = 0;
  double MarginUsed = 0;
  double AvailableBalance = 0;
  double UnrealizedPnL = 0;
  std::vector<PositionPayload> Positions;
  double TotalFee = 0;
};

// The account as published: balance = starting balance + cash, equity = balance + the
// positions' unrealised profit and loss, margin used = the positions' margin, available
// balance = balance - margin used.
AccountPayload buildAccountPayload(const Config& cfg, const AccountConfig& account, double cash,
                                   std::vector<PositionPayload> positions);

// The JSON object: account id and venue always, every other member only when not zero or empty.
Result<std::string> encodeAccountPayload(const AccountPayload& account);

}  // namespace sandbox
