/*
 * Turns a request target into a resource kind, the one method it answers and, for deposit and
 * reset, the account id, by comparing path segments.
 */
#include "admin/admin_paths.h"

#include <boost/url/parse.hpp>

#include <vector>

namespace sandbox {

namespace http = boost::beast::http;

AdminPath matchAdminPath(std::string_view target) {
  const auto url = boost::urls::parse_uri_reference(target);
  if (!url || !url->is_path_absolute()) return {};
  const auto decoded = url->segments();
  // The path is split before it is decoded, so an id sent as "a%2Fb" stays one segment and comes
  // out as "a/b".
  const std::vector<std::string> segments(decoded.begin(), decoded.end());
  if (segments.size() == 1 && segments[0] == "metrics") {
    return AdminPath{.kind = AdminPath::Metrics, .method = http::verb::get};
  }
  const bool underAccounts =
      segments.size() >= 2 && segments[0] == "sandbox" && segments[1] == "accounts";
  if (underAccounts && segments.size() == 2) {
    return AdminPath{.kind = AdminPath::Accounts, .method = http::verb::get};
  }
  // "/sandbox/accounts//deposit" has four segments too, the third one empty.
  if (!underAccounts || segments.size() != 4 || segments[2].empty()) return {};
  if (segments[3] == "deposit") {
    return AdminPath{
        .kind = AdminPath::Deposit, .method = http::verb::post, .accountID = segments[2]};
  }
  if (segments[3] == "reset") {
    return AdminPath{
        .kind = AdminPath::Reset, .method = http::verb::post, .accountID = segments[2]};
  }
  return {};
}

}  // namespace sandbox
