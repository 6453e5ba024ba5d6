#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "hub.h"

namespace sandbox::devhub {

// The path of a request target, without its query.
std::string_view requestPath(std::string_view target);

// The answer to a plain HTTP request: GET /routes gives the routes file as JSON, or "[]"
// without one; GET /stats gives the hub's traffic as {"frames_in":N,"frames_out":M}; other
// methods on these give 405, other paths 404. A routes file that cannot be read gives 500. The
// file is read on every request, so a test may change it in between.
boost::beast::http::response<boost::beast::http::string_body> answerHttp(
    const boost::beast::http::request<boost::beast::http::string_body>& request,
    const std::optional<std::string>& routesPath, const Traffic& traffic);

}  // namespace sandbox::devhub
