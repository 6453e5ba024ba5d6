/*
 * Turns values into JSON text appended to a caller's string. The opening, key and value calls of
 * JsonWriter put a comma first when needsComma_ asks for one, append their piece and leave the
 * flag ready for the next call; that flag is all the writer knows of the structure. Doubles go
 * through appendDouble, which tries hundredths first and otherwise takes the shortest scientific
 * form and lays its digits out again. Strings go through appendJsonString, which copies plain runs
 * whole and escapes the rest.
 */
#include "json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "utf8.h"

namespace sandbox {
namespace {

// Zero, so that table entries nobody assigns mean a plain copy.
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

// Writes exactly four hex digits, so the unit must lie below 0x10000; the callers pass ASCII,
// U+2028, U+2029 or U+FFFD. For '<', which is 0x3c, the digits are 0, 0, 3 and c.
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

// Lays out the digits d1d2...dn of a number d1.d2...dn × 10^exponent.
void appendPlain(std::string& out, std::string_view digits, int exponent) {
  const auto count = static_cast<int>(digits.size());
  // A value below 1: 1.25e-3 has digits 125 and exponent -3, which gives "0.", two zeros and 125,
  // so 0.00125.
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else if (count <= exponent + 1) {
    // A whole number, filled with zeros down to the units: digits 12 with exponent 4 give 12000.
    out.append(digits);
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    // The point falls inside the digits, after exponent + 1 of them: 123456 with exponent 2
    // becomes 123.456.
    out.append(digits.substr(0, static_cast<std::size_t>(exponent) + 1));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(exponent) + 1));
  }
}

void appendExponent(std::string& out, std::string_view digits, int exponent) {
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  char text[8];
  const auto written = std::to_chars(text, text + sizeof text, exponent);
  out.append(text, written.ptr);
}

}  // namespace

namespace {

// Prices on a tick grid and sizes of two decimals are most of the numbers the feeds write. A
// value below 1e13 that is the double nearest to a whole number of hundredths is written from
// that number: its ulp is far below 0.01, so no shorter decimal reads back to the same double.
bool appendHundredths(std::string& out, double value) {
  const double magnitude = std::abs(value);
  // Below this bound scaled is at most 1e15, where a double holds each whole number exactly, so
  // the cast to an integer loses nothing.
  if (magnitude >= 1e13) return false;
  const double scaled = std::round(magnitude * 100);
  // Dividing back must give the very same double. 0.125 scales to 12.5 and rounds to 13, and 0.13
  // differs, so it is left to the general path.
  if (scaled / 100 != magnitude) return false;
  const auto hundredths = static_cast<std::uint64_t>(scaled);
  if (std::signbit(value)) out.push_back('-');
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, hundredths / 100).ptr;
  out.append(text, static_cast<std::size_t>(end - text));
  const auto fraction = static_cast<unsigned>(hundredths % 100);
  if (fraction != 0) {
    out.push_back('.');
    // The tenths digit is written even when it is zero, the last digit only when it is not: 5
    // gives .05 and 50 gives .5.
    out.push_back(static_cast<char>('0' + fraction / 10));
    if (fraction % 10 != 0) out.push_back(static_cast<char>('0' + fraction % 10));
  }
  return true;
}

}  // namespace

bool appendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  if (value == 0) {
    out.append(std::signbit(value) ? "-0" : "0");
    return true;
  }
  if (appendHundredths(out, value)) return true;
  // The shortest round-trip form in scientific notation: "d.ddde-07".
  const double magnitude = std::abs(value);
  char text[32];
  const auto written =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  const std::string_view scientific(text, static_cast<std::size_t>(written.ptr - text));
  const std::size_t e = scientific.find('e');
  // The shortest round-trip form of a double has at most 17 digits, so they fit.
  char digits[24];
  std::size_t count = 0;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits[count++] = c;
  }
  int exponent = 0;
  const std::string_view exponentText = scientific.substr(e + 1);
  // from_chars refuses a leading plus sign, so it is stepped over; a minus sign is read.
  const char* exponentStart = exponentText.data() + (exponentText.front() == '+' ? 1 : 0);
  std::from_chars(exponentStart, exponentText.data() + exponentText.size(), exponent);

  // The digits come from the magnitude, so the sign is added here. appendHundredths appends
  // nothing when it returns false, so no sign is there yet.
  if (std::signbit(value)) out.push_back('-');
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    appendPlain(out, std::string_view(digits, count), exponent);
  } else {
    appendExponent(out, std::string_view(digits, count), exponent);
  }
  return true;
}

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  // Start of the bytes not yet copied. Plain characters only move i on; the run is appended in one
  // piece when an escape or the end comes.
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
    // Length zero marks a byte that does not decode. Only that byte is replaced and passed over,
    // so the loop still advances and decoding starts afresh at the next one.
    appendUnicodeEscape(out, rune.length == 0 ? 0xFFFD : rune.value);
    i += rune.length == 0 ? 1 : rune.length;
    plainFrom = i;
  }
  flushPlain(text.size());
  out.push_back('"');
}

// The flag is false at the start, after an opening bracket and after a key, and a finished value
// sets it. Thus {"a":1,"b":2} gets its one comma just before "b".
void JsonWriter::separate() {
  if (needsComma_) out_.push_back(',');
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  out_.push_back('{');
  needsComma_ = false;
  return *this;
}

// No separator before a closing bracket; the flag set here is for whatever follows the closed
// object in its parent.
JsonWriter& JsonWriter::endObject() {
  out_.push_back('}');
  needsComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  out_.push_back('[');
  needsComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_.push_back(']');
  needsComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  appendJsonString(out_, name);
  out_.push_back(':');
  needsComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  appendJsonString(out_, text);
  needsComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
  separate();
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, value);
  out_.append(text, written.ptr);
  needsComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  separate();
  // A key written before the refused value stays in the text without one. The flag is not cleared
  // again, so later good values cannot hide the failure from finish().
  if (!appendDouble(out_, value)) nonFinite_ = true;
  needsComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  needsComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  return raw({});
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json.empty() ? std::string_view("null") : json);
  needsComma_ = true;
  return *this;
}

Result<void> JsonWriter::finish() const {
  if (nonFinite_) return fail("json: unsupported value: non-finite number");
  return {};
}

}  // namespace sandbox
