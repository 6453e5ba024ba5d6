/*
 * Coroutines that turn websocket traffic into inbox entries and error codes; as_tuple returns
 * failures as values, so a closed connection ends the read loop without an exception.
 */
#include "support/websocket_io.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace sandbox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;

asio::awaitable<void> readAllMessages(WebSocket& ws, Inbox& inbox) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    inbox.push(beast::buffers_to_string(buffer.data()));
    // async_read appends, so without this the next message would begin with the current one.
    buffer.consume(size);
  }
  inbox.close();
}

// Taking text by value keeps it in the coroutine frame while the write is pending.
asio::awaitable<boost::system::error_code> writeText(WebSocket& ws, std::string text) {
  ws.text(true);
  auto [ec, size] =
      co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

}  // namespace sandbox::test
