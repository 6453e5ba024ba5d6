#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/utf8.h"

namespace sandbox {
namespace {

constexpr char kAsIs = 0;
constexpr char kUnicodeEscape = 1;

// What an ASCII byte becomes inside a string literal: kAsIs, kUnicodeEscape (\u00XX) or the
// letter of its short escape. Bytes of 0x80 and above are checked as UTF-8.
constexpr std::array<char, 128> kAsciiEscapes = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kUnicodeEscape;
  for (const char c : {'<', '>', '&'}) table[static_cast<unsigned char>(c)] = kUnicodeEscape;
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Room for the text of any finite double: a sign, "0.", five zeros and 17 digits at most.
constexpr std::size_t kDoubleRoom = 32;

// Plain notation ends here. A whole number written plainly is read as an integer literal, and
// JSON readers (simdjson, ours, devhub's) refuse one beyond 64 bits, and with it the whole
// message: 2e19 must not go out as 20000000000000000000.
constexpr double kPlainBelow = 1e18;

void appendUnicodeEscape(std::string& out, char32_t unit) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  const char escape[] = {'\\',
                         'u',
                         kHex[(unit >> 12) & 0xF],
                         kHex[(unit >> 8) & 0xF],
                         kHex[(unit >> 4) & 0xF],
                         kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Whether the byte goes into a string literal as it is.
bool isPlain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && kAsciiEscapes[byte] == kAsIs;
}

char* writeText(char* at, std::string_view text) {
  return std::copy(text.begin(), text.end(), at);
}

// Lays out the digits d1d2...dn of a number d1.d2...dn × 10^exponent.
char* writePlain(char* at, std::string_view digits, int exponent) {
  const auto count = static_cast<int>(digits.size());
  if (exponent < 0) {
    at = writeText(at, "0.");
    at = std::fill_n(at, -exponent - 1, '0');
    return writeText(at, digits);
  }
  if (count <= exponent + 1) {
    at = writeText(at, digits);
    return std::fill_n(at, exponent + 1 - count, '0');
  }
  at = writeText(at, digits.substr(0, static_cast<std::size_t>(exponent) + 1));
  *at++ = '.';
  return writeText(at, digits.substr(static_cast<std::size_t>(exponent) + 1));
}

char* writeExponent(char* at, std::string_view digits, int exponent) {
  *at++ = digits[0];
  if (digits.size() > 1) {
    *at++ = '.';
    at = writeText(at, digits.substr(1));
  }
  *at++ = 'e';
  return std::to_chars(at, at + 8, exponent).ptr;
}

// Prices on a tick grid and sizes of two decimals are most of the numbers the feeds write. A
// value below 1e13 that is the double nearest to a whole number of hundredths is written from
// that number: its ulp is far below 0.01, so no shorter decimal reads back to the same double.
// Returns nullptr, having written nothing, for any other value.
char* writeHundredths(char* at, double value) {
  const double magnitude = std::abs(value);
  if (magnitude >= 1e13) return nullptr;
  // Below 1e13, magnitude × 100 lies within 0.2 of the whole number it stands for, so adding
  // one half and truncating finds it; a value of no whole number fails the check after.
  const auto hundredths = static_cast<std::int64_t>(magnitude * 100 + 0.5);
  if (static_cast<double>(hundredths) / 100 != magnitude) return nullptr;
  if (std::signbit(value)) *at++ = '-';
  const std::int64_t whole = hundredths / 100;
  at = std::to_chars(at, at + 16, whole).ptr;
  const auto fraction = static_cast<int>(hundredths - whole * 100);
  if (fraction != 0) {
    *at++ = '.';
    *at++ = static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) *at++ = static_cast<char>('0' + fraction % 10);
  }
  return at;
}

// Lays out the JSON text of a finite double, kDoubleRoom characters at most. Zero is a whole
// number of hundredths, written "0" or "-0".
char* writeFiniteDouble(char* at, double value) {
  if (char* end = writeHundredths(at, value)) return end;
  const double magnitude = std::abs(value);
  // Below 2^53 the standard's shortest fixed form is the shortest digits laid out plainly;
  // from there on it writes a whole number exactly, not as the shortest digits and zeros.
  if (magnitude >= 1e-6 && magnitude < 0x1p53) {
    return std::to_chars(at, at + kDoubleRoom, value, std::chars_format::fixed).ptr;
  }
  // The shortest round-trip form in scientific notation: "d.ddde-07".
  char text[32];
  const auto written =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  const std::string_view scientific(text, static_cast<std::size_t>(written.ptr - text));
  const std::size_t e = scientific.find('e');
  char digits[24];
  std::size_t count = 0;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits[count++] = c;
  }
  int exponent = 0;
  const std::string_view exponentText = scientific.substr(e + 1);
  const char* exponentStart = exponentText.data() + (exponentText.front() == '+' ? 1 : 0);
  std::from_chars(exponentStart, exponentText.data() + exponentText.size(), exponent);

  if (std::signbit(value)) *at++ = '-';
  if (magnitude >= 1e-6 && magnitude < kPlainBelow) {
    return writePlain(at, std::string_view(digits, count), exponent);
  }
  return writeExponent(at, std::string_view(digits, count), exponent);
}

}  // namespace

bool appendDouble(std::string& out, double value) {
  return JsonWriter(out).number(value).finish().has_value();
}

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plainFrom = 0;
  const auto flushPlain = [&](std::size_t upTo) {
    out.append(text.substr(plainFrom, upTo - plainFrom));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char escape = kAsciiEscapes[c];
      if (escape == kAsIs) {
        ++i;
        continue;
      }
      flushPlain(i);
      if (escape == kUnicodeEscape) {
        appendUnicodeEscape(out, c);
      } else {
        out.push_back('\\');
        out.push_back(escape);
      }
      plainFrom = ++i;
      continue;
    }
    const Utf8Rune rune = decodeUtf8(text, i);
    if (rune.length != 0 && rune.value != 0x2028 && rune.value != 0x2029) {
      i += rune.length;
      continue;
    }
    flushPlain(i);
    appendUnicodeEscape(out, rune.length == 0 ? 0xFFFD : rune.value);
    i += rune.length == 0 ? 1 : rune.length;
    plainFrom = i;
  }
  flushPlain(text.size());
  out.push_back('"');
}

// Appends in place what `lay` writes from the pointer it is given, `room` characters at most;
// `lay` returns the end of what it wrote.
template <class Lay>
inline void JsonWriter::write(std::size_t room, Lay lay) {
  const std::size_t size = out_.size();
  out_.resize_and_overwrite(size + room, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(lay(data + size) - data);
  });
}

// Room for what lead() lays out.
constexpr std::size_t kLeadRoom = 1 + JsonKey::kBlock;

// Lays out what goes before a value or a key: the comma the position needs, then the constant
// key held for the value. The whole block of the key is copied; only its text counts. The
// writer's state changes only once a write is done, in wrote(): a write may still give up.
inline char* JsonWriter::lead(char* at) const {
  if (needsComma_) *at++ = ',';
  if (pendingKey_ != nullptr) {
    std::memcpy(at, pendingKey_->block(), JsonKey::kBlock);
    at += pendingKey_->size();
  }
  return at;
}

inline void JsonWriter::wrote(bool needsComma) {
  needsComma_ = needsComma;
  pendingKey_ = nullptr;
}

inline JsonWriter& JsonWriter::open(char bracket) {
  write(kLeadRoom + 1, [&](char* at) {
    at = lead(at);
    *at++ = bracket;
    return at;
  });
  wrote(false);
  return *this;
}

inline JsonWriter& JsonWriter::close(char bracket) {
  out_.push_back(bracket);
  wrote(true);
  return *this;
}

JsonWriter& JsonWriter::beginObject() {
  return open('{');
}

JsonWriter& JsonWriter::endObject() {
  return close('}');
}

JsonWriter& JsonWriter::beginArray() {
  return open('[');
}

JsonWriter& JsonWriter::endArray() {
  return close(']');
}

inline void JsonWriter::quoted(std::string_view text, bool isKey) {
  // Most texts need no escaping: they are copied in one write that gives up, writing
  // nothing, at the first byte that does.
  bool plain = true;
  write(kLeadRoom + text.size() + 3, [&](char* start) {
    char* at = lead(start);
    *at++ = '"';
    for (const char c : text) {
      if (!isPlain(c)) {
        plain = false;
        return start;
      }
      *at++ = c;
    }
    *at++ = '"';
    if (isKey) *at++ = ':';
    return at;
  });
  if (plain) return;
  write(kLeadRoom, [&](char* at) { return lead(at); });
  appendJsonString(out_, text);
  if (isKey) out_.push_back(':');
}

JsonWriter& JsonWriter::key(std::string_view name) {
  quoted(name, true);
  wrote(false);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  quoted(text, false);
  wrote(true);
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
  write(kLeadRoom + 20, [&](char* at) {
    at = lead(at);
    return std::to_chars(at, at + 20, value).ptr;
  });
  wrote(true);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  const bool finite = std::isfinite(value);
  write(kLeadRoom + kDoubleRoom, [&](char* at) {
    at = lead(at);
    return finite ? writeFiniteDouble(at, value) : at;
  });
  if (!finite) nonFinite_ = true;
  wrote(true);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  return raw(value ? "true" : "false");
}

JsonWriter& JsonWriter::null() {
  return raw({});
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  const std::string_view text = json.empty() ? std::string_view("null") : json;
  write(kLeadRoom + text.size(), [&](char* at) {
    at = lead(at);
    return writeText(at, text);
  });
  wrote(true);
  return *this;
}

Result<void> JsonWriter::finish() const {
  if (nonFinite_) return fail("json: unsupported value: non-finite number");
  return {};
}

}  // namespace sandbox
