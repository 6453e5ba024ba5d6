/*
 * Writes the tool's text straight to the standard output and error descriptors, without stdio
 * buffering, and prints envelopes as readable lines or as JSON. Both forms end in the same line
 * writer.
 */
#include "output.h"

#include <simdjson.h>
#include <unistd.h>

#include <string>

#include "envelope_lines.h"

namespace sandbox::ctl {
namespace {

void writeAll(int fd, std::string_view text) {
  // One write may take only part of the text, so the loop goes on with the rest. An error or a
  // zero result ends it, and callers are not told.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void printLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  writeAll(STDOUT_FILENO, line);
}

void writeStderr(std::string_view text) {
  writeAll(STDERR_FILENO, text);
}

void printError(std::string_view text) {
  std::string line = "sandboxctl: ";
  line.append(text).push_back('\n');
  writeAll(STDERR_FILENO, line);
}

EnvelopePrinter::EnvelopePrinter(bool json)
    : json_(json), parser_(std::make_unique<simdjson::dom::parser>()) {}

// Defined here because the header only declares the parser, and deleting it needs the complete
// type.
EnvelopePrinter::~EnvelopePrinter() = default;

void EnvelopePrinter::print(const Received& received) {
  if (!json_) {
    printLine(envelopeLine(received.env, *parser_, orders_));
    return;
  }
  if (received.text.find('\n') == std::string::npos) {
    printLine(received.text);
    return;
  }
  // One envelope a line, whatever layout the hub gave it.
  std::string compact(received.text.size(), '\0');
  std::size_t size = 0;
  // Minifying only removes whitespace outside strings, so a buffer of the input's size is enough:
  // 11 bytes with line feeds around {"a": 1} may shrink to 7.
  if (simdjson::minify(received.text.data(), received.text.size(), compact.data(), size) !=
      simdjson::SUCCESS) {
    return;
  }
  compact.resize(size);
  printLine(compact);
}

void EnvelopePrinter::print(const Envelope& env) {
  if (!json_) {
    printLine(envelopeLine(env, *parser_, orders_));
    return;
  }
  std::string text;
  encodeEnvelope(env, text);
  printLine(text);
}

}  // namespace sandbox::ctl
