// What an admin API client controls: the request target, matched to a route, and the body of
// a deposit. The input is the target, a line feed, then the body. The handlers around them
// need a connection and are left to the tests.
//
// A matched route names its one method, and the account of a deposit route is addressable:
// the path written back from it matches the same account.
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "admin/admin_paths.h"
#include "admin/deposit_body.h"

namespace {

namespace http = boost::beast::http;

void checkRoute(const sandbox::AdminPath& route) {
  switch (route.kind) {
    case sandbox::AdminPath::NotFound:
      if (route.method != http::verb::unknown || !route.accountID.empty()) __builtin_trap();
      return;
    case sandbox::AdminPath::Accounts:
    case sandbox::AdminPath::Metrics:
      if (route.method != http::verb::get || !route.accountID.empty()) __builtin_trap();
      return;
    case sandbox::AdminPath::Deposit:
    case sandbox::AdminPath::Reset: {
      if (route.method != http::verb::post || route.accountID.empty()) __builtin_trap();
      const std::string path = "/sandbox/accounts/" +
                               boost::urls::encode(route.accountID, boost::urls::pchars) +
                               (route.kind == sandbox::AdminPath::Deposit ? "/deposit" : "/reset");
      const sandbox::AdminPath again = sandbox::matchAdminPath(path);
      if (again.kind != route.kind || again.accountID != route.accountID) __builtin_trap();
      return;
    }
  }
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string_view target = text.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  checkRoute(sandbox::matchAdminPath(target));
  (void)sandbox::decodeDepositBody(body);
  return 0;
}
