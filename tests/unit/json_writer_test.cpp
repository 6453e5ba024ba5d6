#include "json/writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "json/reader.h"

namespace sandbox {
namespace {

TEST(JsonWriterTest, DoublesTakeTheShortestPlainOrExponentForm) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {0.1, "0.1"},
      {105000.5, "105000.5"},
      {-123.456, "-123.456"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {9007199254740993.0, "9007199254740992"},
      {999999999999999900.0, "999999999999999900"},
      {1e18, "1e18"},
      {2e19, "2e19"},
      {-2e19, "-2e19"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {1e21, "1e21"},
      {2.5e22, "2.5e22"},
      {-2.5e22, "-2.5e22"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {9.99999999999999e-7, "9.99999999999999e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    ASSERT_TRUE(appendDouble(out, c.value)) << c.text;
    EXPECT_EQ(out, "x" + c.text);
  }
}

TEST(JsonWriterTest, DoublesReadBackToTheSameValue) {
  std::mt19937_64 bits(20240601);
  for (int i = 0; i < 100000; ++i) {
    const double value = std::bit_cast<double>(bits());
    if (!std::isfinite(value)) continue;
    std::string out;
    ASSERT_TRUE(appendDouble(out, value));
    double back = 0;
    const auto read = std::from_chars(out.data(), out.data() + out.size(), back);
    ASSERT_EQ(read.ptr, out.data() + out.size()) << out;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << out;
    const double magnitude = std::abs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e18);
    EXPECT_EQ(out.find('e') == std::string::npos, plain) << out;
    EXPECT_EQ(out.find_first_of("+E"), std::string::npos) << out;
    EXPECT_EQ(out.find("e0"), std::string::npos) << out;
    EXPECT_EQ(out.find("e-0"), std::string::npos) << out;
  }
}

// A whole number beyond 64 bits written plainly is refused by JSON readers, ours included, and
// the message that holds it with it.
TEST(JsonWriterTest, LargeWholeDoublesReadBackThroughOurReader) {
  simdjson::dom::parser parser;
  for (const double value : {9.3e18, 1e19, 2e19, -1e19, -9.3e18, 18446744073709551616.0, 9.99e20}) {
    std::string out;
    ASSERT_TRUE(appendDouble(out, value));
    const auto parsed = parseJson(parser, out);
    ASSERT_TRUE(parsed) << out;
    double back = 0;
    ASSERT_TRUE(readDouble(*parsed, back)) << out;
    EXPECT_EQ(back, value) << out;
  }
}

TEST(JsonWriterTest, NonFiniteDoublesAreRefused) {
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    std::string direct = "x";
    EXPECT_FALSE(appendDouble(direct, value));
    EXPECT_EQ(direct, "x");

    std::string out;
    JsonWriter writer(out);
    writer.beginObject().key("a").number(1.5).key("b").number(value).endObject();
    const auto finished = writer.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().text, "json: unsupported value: non-finite number");
  }
  std::string out;
  JsonWriter writer(out);
  writer.number(1.5);
  EXPECT_TRUE(writer.finish());
}

TEST(JsonWriterTest, StringsAreEscaped) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\b\f\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonWriterTest, PlacesCommasBetweenMembersAndElements) {
  std::string out;
  JsonWriter writer(out);
  writer.beginObject()
      .key("<k>")
      .string("v")
      .key("list")
      .beginArray()
      .integer(std::numeric_limits<std::int64_t>::min())
      .number(0.5)
      .boolean(false)
      .null()
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .endArray()
      .key("raw")
      .raw(R"({"a":[1]})")
      .key("none")
      .raw("")
      .key("yes")
      .boolean(true)
      .endObject();
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(out, R"({"\u003ck\u003e":"v","list":[-9223372036854775808,0.5,false,null,{},[]],)"
                 R"("raw":{"a":[1]},"none":null,"yes":true})");
}

}  // namespace
}  // namespace sandbox

namespace sandbox {
namespace {

// Values on either side of each road a number can take: whole hundredths, the fixed form below
// 2^53, and the scientific digits from there on.
TEST(JsonWriterNumbers, EdgesOfEachRoadKeepTheShortestForm) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {-0.01, "-0.01"},
      {-105000.5, "-105000.5"},
      {105003.7, "105003.7"},
      {0.07, "0.07"},
      {0.29, "0.29"},
      {0.57, "0.57"},
      {1.1, "1.1"},
      {0.005, "0.005"},
      {0.015, "0.015"},
      {-0.995, "-0.995"},
      {1.005, "1.005"},
      {2.675, "2.675"},
      {0.001, "0.001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.00000000000001, "100.00000000000001"},
      {9999999999999.99, "9999999999999.99"},
      {1e13, "10000000000000"},
      {-1e13 - 0.25, "-10000000000000.25"},
      {4503599627370495.5, "4503599627370495.5"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {-1e16, "-10000000000000000"},
      {1e-6, "0.000001"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    ASSERT_TRUE(appendDouble(out, c.value)) << c.text;
    EXPECT_EQ(out, "x" + c.text);
  }
}

// Between 1e-4 and 1e16 fmt writes the shortest digits plainly too.
TEST(JsonWriterNumbers, PlainRangeMatchesTheShortestForm) {
  std::mt19937_64 bits(20250101);
  std::uniform_real_distribution<double> exponent(-4, 16);
  for (int i = 0; i < 200000; ++i) {
    const double magnitude = std::pow(10.0, exponent(bits));
    if (magnitude < 1e-4 || magnitude >= 1e16) continue;
    for (const double v : {magnitude, -magnitude}) {
      std::string out;
      ASSERT_TRUE(appendDouble(out, v));
      EXPECT_EQ(out, fmt::format("{}", v)) << v;
    }
  }
}

// Whole hundredths take a shorter road; it must give exactly the shortest form.
TEST(JsonWriterNumbers, HundredthsMatchTheShortestForm) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 200000; ++i) {
    const auto cents = static_cast<double>(next() % 1'000'000'000'000'000ULL);
    for (const double v :
         {cents / 100, -cents / 100, std::round(cents / 1000), cents * 0.25 / 100}) {
      std::string out;
      ASSERT_TRUE(appendDouble(out, v));
      EXPECT_EQ(out, v == 0 ? (std::signbit(v) ? "-0" : "0") : fmt::format("{}", v)) << v;
    }
  }
}

}  // namespace
}  // namespace sandbox

namespace sandbox {
namespace {

// A constant key writes exactly what the same name given as text writes.
TEST(JsonWriterKeys, ConstantKeysWriteLikeTextKeys) {
  const struct {
    std::function<void(JsonWriter&)> constant;
    std::function<void(JsonWriter&)> text;
    std::string json;
  } cases[] = {
      {[](JsonWriter& w) { w.key("a"_key).integer(1); },
       [](JsonWriter& w) { w.key("a").integer(1); }, R"({"a":1})"},
      {[](JsonWriter& w) { w.key("a"_key).number(1.5).key("b_2"_key).number(-0.01); },
       [](JsonWriter& w) { w.key("a").number(1.5).key("b_2").number(-0.01); },
       R"({"a":1.5,"b_2":-0.01})"},
      {[](JsonWriter& w) { w.key("s"_key).string("a<b\n").key("t"_key).string("plain"); },
       [](JsonWriter& w) { w.key("s").string("a<b\n").key("t").string("plain"); },
       R"({"s":"a\u003cb\n","t":"plain"})"},
      {[](JsonWriter& w) {
         w.key("o"_key).beginObject().key("in"_key).boolean(true).endObject();
         w.key("l"_key).beginArray().null().raw("[1]").endArray();
       },
       [](JsonWriter& w) {
         w.key("o").beginObject().key("in").boolean(true).endObject();
         w.key("l").beginArray().null().raw("[1]").endArray();
       },
       R"({"o":{"in":true},"l":[null,[1]]})"},
      {[](JsonWriter& w) { w.key("x"_key).raw("").key("<k>").string("v"); },
       [](JsonWriter& w) { w.key("x").raw("").key("<k>").string("v"); },
       R"({"x":null,"\u003ck\u003e":"v"})"},
      {[](JsonWriter& w) { w.key("abcdefghijklmnopqrstuvwxyz012"_key).integer(0); },
       [](JsonWriter& w) { w.key("abcdefghijklmnopqrstuvwxyz012").integer(0); },
       R"({"abcdefghijklmnopqrstuvwxyz012":0})"},
  };
  for (const auto& c : cases) {
    for (const auto& members : {c.constant, c.text}) {
      std::string out;
      JsonWriter writer(out);
      writer.beginObject();
      members(writer);
      writer.endObject();
      ASSERT_TRUE(writer.finish());
      EXPECT_EQ(out, c.json);
    }
  }
}

}  // namespace
}  // namespace sandbox
