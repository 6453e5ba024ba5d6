#pragma once

#include <memory>
#include <string_view>

#include "hub_client.h"
#include "known_orders.h"
#include "protocol/envelope.h"

namespace simdjson::dom {
class parser;
}

namespace sandbox::ctl {

// Writes the text and a line feed to standard output at once, so that a reader of a pipe sees
// every line as it is printed.
void printLine(std::string_view text);

// Writes the text to standard error as it is.
void writeStderr(std::string_view text);

// "sandboxctl: TEXT" on standard error.
void printError(std::string_view text);

// Prints envelopes as readable lines, or with --json as their JSON, one per line. The readable
// lines of an order show what the envelopes printed before said of it (known_orders.h).
class EnvelopePrinter {
 public:
  explicit EnvelopePrinter(bool json);
  ~EnvelopePrinter();

  // One that came from the hub, as it came.
  void print(const Received& received);
  // One this client sent.
  void print(const Envelope& env);

  simdjson::dom::parser& parser() { return *parser_; }

 private:
  bool json_;
  std::unique_ptr<simdjson::dom::parser> parser_;
  KnownOrders orders_;
};

}  // namespace sandbox::ctl
