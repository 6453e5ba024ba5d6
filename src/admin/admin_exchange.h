#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sandbox {

// One request of an admin connection, from its header on, and its answer. A handler reads as
// much of the body as it needs; answering first reads and drops the rest, so that the
// connection can carry the next request. Used on the io thread only.
class AdminExchange {
 public:
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  // The parser has read the request's header. The rest of the request must come within the
  // limit, and the answer gets the limit again to be written.
  AdminExchange(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
                std::chrono::steady_clock::duration limit)
      : stream_(stream), buffer_(buffer), parser_(parser), limit_(limit) {
    stream_.expires_after(limit_);
  }

  const Parser::value_type& request() const { return parser_.get(); }
  boost::asio::ip::tcp::socket& socket() { return stream_.socket(); }

  // The body's first bytes, at most limit of them; nullopt when the connection failed.
  boost::asio::awaitable<std::optional<std::string>> readBody(std::size_t limit);
  // Reads and drops what is left of the body; false when the connection failed. A body longer
  // than a bound is left unread and the connection closes after the answer.
  boost::asio::awaitable<bool> discardBody();

  // A plain text answer, with an Allow header when allow is not empty.
  boost::asio::awaitable<void> writeText(boost::beast::http::status status, std::string_view text,
                                         std::string_view allow);
  // A 200 answer with a body of the given content type.
  boost::asio::awaitable<void> writeOk(std::string_view contentType, std::string body);
  // A JSON answer: the text and one "\n". An encoding error is logged and leaves the body
  // empty; so is a failed write.
  boost::asio::awaitable<void> writeJSON(boost::beast::http::status status,
                                         const Result<std::string>& json);

  // Whether the connection can carry another request after this one.
  bool keepAlive() const;

 private:
  // Reads body bytes into the space; the count read, or nullopt when the connection failed.
  boost::asio::awaitable<std::optional<std::size_t>> readSome(char* data, std::size_t size);
  // Writes the answer once the body is read; nothing is written once the connection is gone
  // (failed, or dropped by the server). The write error, if any.
  boost::asio::awaitable<boost::system::error_code> write(boost::beast::http::status status,
                                                          std::string_view contentType,
                                                          std::string body, std::string_view allow);

  boost::beast::tcp_stream& stream_;
  boost::beast::flat_buffer& buffer_;
  Parser& parser_;
  std::chrono::steady_clock::duration limit_;
  bool failed_ = false;
};

}  // namespace sandbox
