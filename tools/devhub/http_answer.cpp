/*
 * Turns one plain HTTP request into a complete response. answerHttp lets answer choose the
 * content, by path first and then by method, and afterwards sets the connection and length headers
 * in one place for every outcome. Nothing is kept between calls.
 */
#include "http_answer.h"

#include "base/files.h"

namespace sandbox::devhub {
namespace {

namespace http = boost::beast::http;

using Response = http::response<http::string_body>;

Response textResponse(http::status status, unsigned version, std::string body) {
  Response response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  return response;
}

Response jsonResponse(unsigned version, std::string body) {
  Response response{http::status::ok, version};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  return response;
}

// The file's text becomes the body as it stands; it is not parsed here.
Response routesResponse(unsigned version, const std::optional<std::string>& routesPath) {
  std::string routes = "[]";
  if (routesPath) {
    auto content = readWholeFile(*routesPath);
    if (!content) {
      return textResponse(http::status::internal_server_error, version,
                          "routes: " + content.error().text + "\n");
    }
    routes = std::move(*content);
  }
  return jsonResponse(version, std::move(routes));
}

std::string trafficJson(const Traffic& traffic) {
  return R"({"frames_in":)" + std::to_string(traffic.framesIn) + R"(,"frames_out":)" +
         std::to_string(traffic.framesOut) + "}";
}

Response answer(const http::request<http::string_body>& request,
                const std::optional<std::string>& routesPath, const Traffic& traffic) {
  const std::string_view path = requestPath(request.target());
  // The path is checked before the method, so a POST to an unknown path gives 404 and a POST to
  // /stats gives 405.
  if (path != "/routes" && path != "/stats") {
    return textResponse(http::status::not_found, request.version(), "404 page not found\n");
  }
  if (request.method() != http::verb::get) {
    Response response =
        textResponse(http::status::method_not_allowed, request.version(), "method not allowed\n");
    // HTTP requires a 405 to list the methods that are allowed.
    response.set(http::field::allow, "GET");
    return response;
  }
  if (path == "/stats") return jsonResponse(request.version(), trafficJson(traffic));
  return routesResponse(request.version(), routesPath);
}

}  // namespace

Response answerHttp(const http::request<http::string_body>& request,
                    const std::optional<std::string>& routesPath, const Traffic& traffic) {
  Response response = answer(request, routesPath, traffic);
  response.keep_alive(request.keep_alive());
  // Must come after the body is set, as it derives Content-Length from it; on a kept connection
  // the client needs that to find the end of the body.
  response.prepare_payload();
  return response;
}

// Without a '?', find gives npos and substr keeps the whole target; "/ws?a=1" gives "/ws". The
// view points into the target's text and must not outlive it.
std::string_view requestPath(std::string_view target) {
  return target.substr(0, target.find('?'));
}

}  // namespace sandbox::devhub
