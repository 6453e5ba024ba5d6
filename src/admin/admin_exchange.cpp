/*
 * Reads a request's body in pieces through one Beast parser and writes the answer on the same
 * stream. Whatever a handler left unread is drained by write before the answer goes out, so
 * handlers may answer at any point. A read or write error sets failed_, which is not cleared
 * again: later reads and answers then do nothing and keepAlive turns false.
 */
#include "admin/admin_exchange.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <array>

#include "base/log.h"

namespace sandbox {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The most of a body that is read only to be dropped; the connection closes after a longer one.
constexpr std::size_t kDiscardLimit = 256 * 1024;

}  // namespace

asio::awaitable<std::optional<std::size_t>> AdminExchange::readSome(char* data, std::size_t size) {
  if (failed_) co_return std::nullopt;
  // The parser writes into this space and lowers body.size to what is left of it. With 4096 bytes
  // offered and 4000 left over, 96 were read.
  auto& body = parser_.get().body();
  body.data = data;
  body.size = size;
  auto [ec, bytes] =
      co_await http::async_read(stream_, buffer_, parser_, asio::as_tuple(asio::use_awaitable));
  // need_buffer only says that the space is full.
  if (ec && ec != http::error::need_buffer) {
    failed_ = true;
    co_return std::nullopt;
  }
  co_return size - body.size;
}

asio::awaitable<std::optional<std::string>> AdminExchange::readBody(std::size_t limit) {
  std::string text(limit, '\0');
  std::size_t got = 0;
  // One read may bring less than asked for, so reading goes on until the limit or the end of the
  // body. A body longer than the limit is cut without an error, and its rest stays for
  // discardBody.
  while (got < limit && !parser_.is_done()) {
    const auto bytes = co_await readSome(text.data() + got, limit - got);
    if (!bytes) co_return std::nullopt;
    got += *bytes;
  }
  text.resize(got);
  co_return text;
}

asio::awaitable<bool> AdminExchange::discardBody() {
  std::array<char, 4096> scratch;
  std::size_t dropped = 0;
  // A failed read adds nothing to the count and ends the loop through failed_. The bound is tested
  // before each read, so the last one may pass it by up to 4095 bytes.
  while (!failed_ && !parser_.is_done() && dropped < kDiscardLimit) {
    const auto bytes = co_await readSome(scratch.data(), scratch.size());
    if (bytes) dropped += *bytes;
  }
  // Also true when the bound stopped the loop; the parser is then not done, which makes keepAlive
  // false.
  co_return !failed_;
}

bool AdminExchange::keepAlive() const {
  return !failed_ && parser_.is_done() && parser_.get().keep_alive();
}

asio::awaitable<boost::system::error_code> AdminExchange::write(http::status status,
                                                                std::string_view contentType,
                                                                std::string body,
                                                                std::string_view allow) {
  const bool drained = co_await discardBody();
  // A lost connection is reported as no error, so the callers log only writes that were tried and
  // failed.
  if (!drained || !stream_.socket().is_open()) co_return boost::system::error_code();
  http::response<http::string_body> response(status, request().version());
  response.set(http::field::content_type, contentType);
  if (!allow.empty()) response.set(http::field::allow, allow);
  response.body() = std::move(body);
  // Must follow the draining, since keepAlive depends on the body having been read to its end.
  response.keep_alive(keepAlive());
  response.prepare_payload();
  // The answer to HEAD announces its length but carries no body.
  if (request().method() == http::verb::head) response.body().clear();
  // The body's limit is behind it: the answer has its own, however long a deposit waited.
  stream_.expires_after(limit_);
  auto [ec, bytes] =
      co_await http::async_write(stream_, response, asio::as_tuple(asio::use_awaitable));
  // Part of the answer may have gone out, so the connection cannot carry another request.
  if (ec) failed_ = true;
  co_return ec;
}

asio::awaitable<void> AdminExchange::writeText(http::status status, std::string_view text,
                                               std::string_view allow) {
  std::string body(text);
  co_await write(status, "text/plain; charset=utf-8", std::move(body), allow);
}

asio::awaitable<void> AdminExchange::writeOk(std::string_view contentType, std::string body) {
  const std::string_view noAllow;
  const auto ec = co_await write(http::status::ok, contentType, std::move(body), noAllow);
  if (ec) logLine("sandbox: admin answer: " + ec.message());
}

asio::awaitable<void> AdminExchange::writeJSON(http::status status,
                                               const Result<std::string>& json) {
  std::string body;
  if (json) {
    body = *json + "\n";
  } else {
    // An answer that cannot be encoded is a failure, never a success with an empty body.
    logLine("sandbox: writeJSON: " + json.error().text);
    // Replaces the status the caller asked for, so callers can pass ok together with a result that
    // may hold an error.
    status = http::status::internal_server_error;
    body = "{\"error\":\"the answer cannot be encoded\"}\n";
  }
  const std::string_view noAllow;
  const auto ec = co_await write(status, "application/json", std::move(body), noAllow);
  if (ec) logLine("sandbox: writeJSON: " + ec.message());
}

}  // namespace sandbox
