// Envelopes as the hub delivers them: any text must decode or fail cleanly, and an envelope
// that decodes must survive its own wire form. Encoding it, decoding that and encoding again
// gives the same text; the first encoding may differ from the input (key case, spacing,
// escapes, an absent payload written as null), never the second.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static simdjson::dom::parser parser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = sandbox::decodeEnvelope(text, parser);
  if (!decoded) return 0;

  std::string once;
  sandbox::encodeEnvelope(*decoded, once);
  const auto again = sandbox::decodeEnvelope(once, parser);
  if (!again) __builtin_trap();
  std::string twice;
  sandbox::encodeEnvelope(*again, twice);
  if (twice != once) __builtin_trap();

  // The publish frame carries the same envelope inside {"cmd":"pub","body":...}.
  const std::string frame = sandbox::encodePubFrame(*again);
  if (frame != R"({"cmd":"pub","body":)" + once + "}") __builtin_trap();
  return 0;
}
