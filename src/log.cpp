/*
 * Writes time-stamped lines to standard error and formats values for them. logLine puts the stamp
 * and the message into one line under a lock that also guards the cached stamp, then writes it
 * out. quote keeps a piece of text on one line by escaping control and invisible characters, and
 * fixed2 and fixed4 print doubles with a set number of decimals.
 */
#include "log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <mutex>

#include "utf8.h"

namespace sandbox {
namespace {

// Held during the write as well, so that lines from two threads do not mix even when one needs
// several writes.
std::mutex logMutex;

// The stamp of the last second that logged, kept under the lock: most lines share it.
struct Stamp {
  std::time_t second = -1;
  char text[32] = {};
  std::size_t size = 0;
};
Stamp lastStamp;

// Call with logMutex held and use the result before releasing it, since it refers to the shared
// stamp.
const Stamp& stampFor(std::time_t now) {
  if (now != lastStamp.second) {
    std::tm local{};
    localtime_r(&now, &local);
    lastStamp.size =
        std::strftime(lastStamp.text, sizeof lastStamp.text, "%Y/%m/%d %H:%M:%S ", &local);
    lastStamp.second = now;
  }
  return lastStamp;
}

}  // namespace

void logLine(std::string_view message) {
  std::string line;
  // Date, time and two spaces take 20 characters, and the line break one.
  line.reserve(message.size() + 21);
  const std::lock_guard lock(logMutex);
  const Stamp& stamp = stampFor(std::time(nullptr));
  line.append(stamp.text, stamp.size);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');

  std::string_view rest = line;
  while (!rest.empty()) {
    // write may accept only part of the line, so the loop goes on with the rest. On an error the
    // rest is dropped and the caller is not told.
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const Utf8Rune decoded = decodeUtf8(text, i);
    const char32_t rune = decoded.value;
    const std::size_t len = decoded.length;
    if (len == 0) {
      // A byte that does not decode keeps its value visible, 0xff as \xff, and decoding resumes at
      // the next byte.
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (rune < 0xA0 || rune == 0xAD || rune == 0xFEFF ||
               (rune >= 0x2028 && rune <= 0x2029)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(rune));
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
  return out;
}

std::string fixed2(double value) {
  return fmt::format("{:.2f}", value);
}
std::string fixed4(double value) {
  return fmt::format("{:.4f}", value);
}

}  // namespace sandbox
