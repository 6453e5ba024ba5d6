#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_handle.h"
#include "base/error.h"

namespace simdjson::dom {
class parser;
}

namespace sandbox::ctl {

// The admin API's accounts: a JSON array of them, or one.
Result<std::vector<accountView>> decodeAccountList(std::string_view json,
                                                   simdjson::dom::parser& parser);
Result<accountView> decodeAccount(std::string_view json, simdjson::dom::parser& parser);

// A table with a header line and one line per account, columns aligned, money with two
// decimals.
std::string accountTable(const std::vector<accountView>& accounts);

// What a refusal of the admin API says: "404 unknown account" from {"error":"unknown account"},
// else the status and the body's first line.
std::string refusalText(int status, std::string_view body, simdjson::dom::parser& parser);

}  // namespace sandbox::ctl
