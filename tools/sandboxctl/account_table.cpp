/*
 * Decodes the admin API's JSON answers into account views, lays views out as aligned text, and
 * shortens a refusal to one line. Decoding first parses the text, then checks the kind of value,
 * then reads the members through a field table; the first error ends it. The caller supplies the
 * parser, which owns the parsed document, so values are copied into plain structs before the
 * parser is used again.
 */
#include "account_table.h"

#include <simdjson.h>

#include <algorithm>
#include <array>

#include "base/log.h"
#include "json/reader.h"

namespace sandbox::ctl {
namespace {

constexpr JsonField<accountView> kViewFields[] = {
    {"account_id", readMember<&accountView::AccountID, readString>},
    {"venue", readMember<&accountView::Venue, readString>},
    {"symbol", readMember<&accountView::Symbol, readString>},
    {"starting_balance", readMember<&accountView::StartingBalance, readDouble>},
    {"deposited", readMember<&accountView::Deposited, readDouble>},
    {"realized_pnl", readMember<&accountView::RealizedPnL, readDouble>},
    {"unrealized_pnl", readMember<&accountView::UnrealizedPnL, readDouble>},
    {"balance", readMember<&accountView::Balance, readDouble>},
    {"available_balance", readMember<&accountView::AvailableBalance, readDouble>},
    {"equity", readMember<&accountView::Equity, readDouble>},
};

// The kind is checked before any member is read, so an entry such as a number is reported as not
// being an object.
Result<accountView> readView(JsonValue value) {
  if (!value.is_object()) return std::unexpected(kindError("object", value));
  accountView view;
  if (auto read = readObject(value, view, kViewFields); !read) {
    return std::unexpected(read.error());
  }
  return view;
}

struct ErrorBody {
  std::string error;
};

constexpr JsonField<ErrorBody> kErrorFields[] = {
    {"error", readMember<&ErrorBody::error, readString>},
};

// The order must match the cells that accountTable puts in each row, and the three text columns
// must stay in front because alignment goes by column index. The size also fixes the length of
// every row.
constexpr std::array<std::string_view, 9> kHeader{"ACCOUNT",   "VENUE",     "SYMBOL",
                                                  "BALANCE",   "AVAILABLE", "EQUITY",
                                                  "DEPOSITED", "REALIZED",  "UNREALIZED"};

}  // namespace

// One unreadable entry fails the whole list, so a caller never gets part of it; an empty array
// gives an empty list.
Result<std::vector<accountView>> decodeAccountList(std::string_view json,
                                                   simdjson::dom::parser& parser) {
  const auto value = parseJson(parser, json);
  if (!value) return std::unexpected(value.error());
  simdjson::dom::array entries;
  if (value->get(entries) != simdjson::SUCCESS) {
    return std::unexpected(kindError("array", *value));
  }
  std::vector<accountView> accounts;
  for (const JsonValue entry : entries) {
    auto view = readView(entry);
    if (!view) return std::unexpected(view.error());
    accounts.push_back(std::move(*view));
  }
  return accounts;
}

Result<accountView> decodeAccount(std::string_view json, simdjson::dom::parser& parser) {
  const auto value = parseJson(parser, json);
  if (!value) return std::unexpected(value.error());
  return readView(*value);
}

std::string accountTable(const std::vector<accountView>& accounts) {
  std::vector<std::array<std::string, kHeader.size()>> rows;
  // The header is an ordinary first row, so its titles count towards the column widths and are
  // padded like the cells below them.
  rows.push_back({});
  std::ranges::copy(kHeader, rows.back().begin());
  for (const accountView& a : accounts) {
    rows.push_back({a.AccountID, a.Venue, a.Symbol, fixed2(a.Balance), fixed2(a.AvailableBalance),
                    fixed2(a.Equity), fixed2(a.Deposited), fixed2(a.RealizedPnL),
                    fixed2(a.UnrealizedPnL)});
  }
  // Each width is the longest cell of its column in bytes. With "12500.00" as the longest balance
  // the width is 8, so the 7-letter title BALANCE gets one space in front.
  std::array<std::size_t, kHeader.size()> widths{};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  // Texts to the left, numbers to the right.
  constexpr std::size_t kTextColumns = 3;
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string pad(widths[i] - row[i].size(), ' ');
      if (i > 0) line += "  ";
      line += i < kTextColumns ? row[i] + pad : pad + row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table += line + "\n";
  }
  return table;
}

std::string refusalText(int status, std::string_view body, simdjson::dom::parser& parser) {
  ErrorBody parsed;
  const auto value = parseJson(parser, body);
  // Whatever fails here, be it the parse, the kind or the members, leads to the plain-text
  // fallback rather than an error. An empty error text does too: status 502 with {"error":""}
  // gives the status followed by that JSON as it stands.
  if (value && value->is_object() && readObject(*value, parsed, kErrorFields) &&
      !parsed.error.empty()) {
    return std::to_string(status) + " " + parsed.error;
  }
  // Without a newline find gives npos and substr keeps the whole body. An empty first line leaves
  // the status alone, such as "502".
  const std::string_view firstLine = body.substr(0, body.find('\n'));
  return std::string(firstLine.empty() ? std::to_string(status)
                                       : std::to_string(status) + " " + std::string(firstLine));
}

}  // namespace sandbox::ctl
