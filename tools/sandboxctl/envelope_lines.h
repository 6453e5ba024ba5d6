#pragma once

#include <cstdint>
#include <string>

#include "known_orders.h"
#include "protocol/envelope.h"

namespace simdjson::dom {
class parser;
}

namespace sandbox::ctl {

// "HH:MM:SS.mmm" in local time of a time in nanoseconds since the Unix epoch.
std::string clockText(std::int64_t unixNanos);

// The key fields of an envelope's payload, by its type:
//   ticker    "BTC-USD 105004 bid=105003 ask=105005"
//   snapshot  "BTC-USD bid=105003 ask=105005 levels=40"
//   trade     "BTC-USD 0.12 @ 105004"
//   order     "filled o-1 buy qty=0.5 filled=0.5 price=105003.5"; an exception
//             "exception o-1 cancel: order not tracked"; side, price and quantity as the
//             orders know them where the update lacks them or shows a stale price
//             (known_orders.h); a liquidation also its fee and the market price that set it
//             off ("fee=26.1 mark_price=104390")
//   account   "desk-a balance=100250 equity=100262.5 upnl=12.5 long 0.5 @ 105000"; on margin
//             and with fees also "margin_used=525 total_fee=26.25", and each position's
//             "liq=104737.5 funding=-5.25"
//   position  "BTC-USD long size=0.5 entry=105000 mark=105025 upnl=12.5 fee%=0.1"; on margin,
//             with fees and funding also its liq, margin, funding and fee
// Quantities and prices are written as decimalText writes them, money amounts with at most two
// decimals; a zero is left out. Any other type, or a payload that does not decode, is shown as
// its type and its JSON.
std::string describePayload(const Envelope& env, simdjson::dom::parser& parser,
                            KnownOrders& orders);

// One readable line: the envelope's time, its topic and the description of its payload.
std::string envelopeLine(const Envelope& env, simdjson::dom::parser& parser, KnownOrders& orders);

}  // namespace sandbox::ctl
