/*
 * Chains a blocking download, a status check and a parse of the body's first value, passing on the
 * first failure.
 */
#include "http/fetch_json.h"

#include <algorithm>

#include "http/http_client.h"
#include "json/first_value.h"

namespace sandbox {

Result<JsonValue> fetchJSON(const FetchContext& ctx, const std::string& url,
                            simdjson::dom::parser& parser) {
  // The earlier limit wins: with 3 seconds left the request gets 3, with 60 it gets 10.
  const auto deadline =
      std::min(ctx.deadline, std::chrono::steady_clock::now() + kFetchRequestLimit);
  const auto response = httpGet(url, deadline, ctx.run);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return std::unexpected(requestError(url, "status " + std::to_string(response->status)));
  }
  auto value = parseJson(parser, firstJsonValue(response->body));
  if (!value) return std::unexpected(requestError(url, value.error().text));
  return value;
}

}  // namespace sandbox
