#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sandbox {

// Appends the JSON text of a double: the shortest decimal that reads back to the same value,
// in plain notation when 1e-6 <= |value| < 1e18 (and for zero, "0" or "-0"), otherwise as
// "1e18", "2.5e-7": no plus sign and no leading zeros in the exponent. A whole number in plain
// notation thus fits in 64 signed bits, as JSON readers want of an integer literal. A
// non-finite value has no JSON form: nothing is appended and the result is false.
[[nodiscard]] bool appendDouble(std::string& out, double value);

// Appends a JSON string literal. '<', '>' and '&' are written as \u003c, \u003e and \u0026 so
// the text can be embedded in HTML; '\n', '\r' and '\t' use their short escapes and every
// other control character \u00XX; U+2028 and U+2029 are escaped; each byte that is not part
// of valid UTF-8 is written as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

// A member name fixed when compiling, written as "name"_key. It holds only ASCII letters,
// digits and '_', so it needs no escaping, and at most 29 characters: any other name does not
// compile. Its text "name": is laid out once, in a block of fixed size that the writer copies
// whole.
class JsonKey {
 public:
  static constexpr std::size_t kBlock = 32;

  consteval explicit JsonKey(std::string_view name) : size_(name.size() + 3) {
    if (size_ > kBlock) throw "JsonKey: a name has at most 29 characters";
    for (const char c : name) {
      const bool word =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!word) throw "JsonKey: a name holds only ASCII letters, digits and '_'";
    }
    block_[0] = '"';
    std::copy(name.begin(), name.end(), block_.begin() + 1);
    block_[size_ - 2] = '"';
    block_[size_ - 1] = ':';
  }

  // "name": followed by padding up to kBlock characters.
  const char* block() const { return block_.data(); }
  std::size_t size() const { return size_; }

 private:
  std::array<char, kBlock> block_{};
  std::size_t size_;
};

namespace json_key {

// The characters of a key literal, as a template argument.
template <std::size_t N>
struct Name {
  consteval Name(const char (&name)[N]) { std::copy_n(name, N, chars); }
  char chars[N];
};

// One constant per name, shared by every place that writes it.
template <Name name>
inline constexpr JsonKey kKey{std::string_view(name.chars, sizeof name.chars - 1)};

}  // namespace json_key

template <json_key::Name name>
consteval const JsonKey& operator""_key() {
  return json_key::kKey<name>;
}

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
  // A constant key is held until its value comes and written in the same append.
  JsonWriter& key(const JsonKey& name) {
    pendingKey_ = &name;
    return *this;
  }
  JsonWriter& key(const JsonKey&& name) = delete;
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
  template <class Lay>
  void write(std::size_t room, Lay lay);
  char* lead(char* at) const;
  void wrote(bool needsComma);
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  void quoted(std::string_view text, bool isKey);

  std::string& out_;
  const JsonKey* pendingKey_ = nullptr;
  bool needsComma_ = false;
  bool nonFinite_ = false;
};

}  // namespace sandbox
