#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace sandbox {

// Appends the JSON text of a double: the shortest decimal that reads back to the same value,
// in plain notation when 1e-6 <= |value| < 1e21 (and for zero, "0" or "-0"), otherwise as
// "1e21", "2.5e-7": no plus sign and no leading zeros in the exponent. A non-finite value has
// no JSON form: nothing is appended and the result is false.
[[nodiscard]] bool appendDouble(std::string& out, double value);

// Appends a JSON string literal. '<', '>' and '&' are written as \u003c, \u003e and \u0026 so
// the text can be embedded in HTML; '\n', '\r' and '\t' use their short escapes and every
// other control character \u00XX; U+2028 and U+2029 are escaped; each byte that is not part
// of valid UTF-8 is written as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

// Writes JSON into a caller's string, placing the commas itself. Members and elements are
// written in the order of the calls; the caller keeps the structure balanced.
//
// A non-finite double cannot be written: number() then writes nothing and the writer fails
// for good. Any encoder that writes doubles must return finish() to its caller, and a failed
// text must be thrown away.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& number(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // An already encoded JSON value, written as it is; an empty text is written as null.
  JsonWriter& raw(std::string_view json);

  // Fails when a non-finite double was given to number().
  [[nodiscard]] Result<void> finish() const;

 private:
  void separate();

  std::string& out_;
  bool needsComma_ = false;
  bool nonFinite_ = false;
};

}  // namespace sandbox
