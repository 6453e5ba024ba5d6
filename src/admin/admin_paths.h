#pragma once

#include <boost/beast/http/verb.hpp>

#include <string>
#include <string_view>

namespace sandbox {

// What the admin API serves at a request target, whatever the method.
struct AdminPath {
  enum Kind { NotFound, Accounts, Deposit, Reset, Metrics };
  Kind kind = NotFound;
  // The one method that the path answers.
  boost::beast::http::verb method = boost::beast::http::verb::unknown;
  // Deposit and reset only: the {id} of /sandbox/accounts/{id}/deposit or .../reset,
  // percent-decoded.
  std::string accountID;
};

// Matches the path of a target, its query ignored: "/sandbox/accounts",
// "/sandbox/accounts/{id}/deposit" and "/sandbox/accounts/{id}/reset", {id} one segment that is
// not empty, and "/metrics".
AdminPath matchAdminPath(std::string_view target);

}  // namespace sandbox
