#include "json/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sandbox {
namespace {

struct Sample {
  std::string Name;
  std::int64_t Count = 0;
  double Price = 0;
  bool Flag = false;
  std::string Raw;
  std::optional<bool> Maybe;
  std::map<std::string, std::string> Tags;

  bool operator==(const Sample&) const = default;
};

constexpr JsonField<Sample> kSampleFields[] = {
    {"name", readMember<&Sample::Name, readString>},
    {"count", readMember<&Sample::Count, readInt64>},
    {"price", readMember<&Sample::Price, readDouble>},
    {"flag", readMember<&Sample::Flag, readBool>},
    {"raw", readMember<&Sample::Raw, readRaw>},
    {"maybe", readMember<&Sample::Maybe, readBool>},
    {"tags", readMember<&Sample::Tags, readString>},
};

Result<Sample> decode(std::string_view json, Sample sample = {}) {
  simdjson::dom::parser parser;
  const auto value = parseJson(parser, json);
  if (!value) return std::unexpected(value.error());
  if (auto read = readObject(*value, sample, kSampleFields); !read) {
    return std::unexpected(read.error());
  }
  return sample;
}

const Sample kFilled{"old", 7, 1.25, true, "[1]", true, {{"k", "v"}}};

TEST(JsonReaderTest, ReadsMembersByNameIgnoringCaseLastOneWinning) {
  const struct {
    std::string json;
    Sample expected;
  } cases[] = {
      {R"({"name":"a","count":-3,"price":2.5,"flag":true,"raw":"x","maybe":false,"tags":{"b":"2","a":"1"}})",
       {"a", -3, 2.5, true, R"("x")", false, {{"a", "1"}, {"b", "2"}}}},
      {R"({"NAME":"a","Name":"b","COUNT":1,"cOuNt":2,"unknown":{"deep":[1,2]},"PrIcE":3})",
       {"b", 2, 3, false, "", std::nullopt, {}}},
      {R"({"tags":{"a":"1","a":"2","b":null}})",
       {"", 0, 0, false, "", std::nullopt, {{"a", "2"}, {"b", ""}}}},
      {R"({"raw": { "a" : [1, 2.5, "s", null, true] } })",
       {"", 0, 0, false, R"({"a":[1,2.5,"s",null,true]})", std::nullopt, {}}},
      {R"({"nameX":"a","nam":"b"})", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    const auto sample = decode(c.json);
    ASSERT_TRUE(sample) << c.json << ": " << sample.error().text;
    EXPECT_EQ(*sample, c.expected) << c.json;
  }
}

TEST(JsonReaderTest, NullLeavesPlainFieldsAndEmptiesOptionalOnes) {
  const struct {
    std::string json;
    Sample expected;
  } cases[] = {
      {R"({"name":null,"count":null,"price":null,"flag":null})", kFilled},
      {R"({"name":"new","Name":null})", {"new", 7, 1.25, true, "[1]", true, {{"k", "v"}}}},
      {R"({"maybe":null,"tags":null})", {"old", 7, 1.25, true, "[1]", std::nullopt, {}}},
      {R"({"raw":null})", {"old", 7, 1.25, true, "null", true, {{"k", "v"}}}},
      {R"({"tags":{"n":"1"}})", {"old", 7, 1.25, true, "[1]", true, {{"k", "v"}, {"n", "1"}}}},
  };
  for (const auto& c : cases) {
    const auto sample = decode(c.json, kFilled);
    ASSERT_TRUE(sample) << c.json << ": " << sample.error().text;
    EXPECT_EQ(*sample, c.expected) << c.json;
  }
}

TEST(JsonReaderTest, DoubleFieldsTakeEveryNumberKind) {
  const struct {
    std::string json;
    double expected;
  } cases[] = {
      {R"({"price":12})", 12},
      {R"({"price":-9223372036854775808})", -9223372036854775808.0},
      {R"({"price":18446744073709551615})", 18446744073709551615.0},
      {R"({"price":1e3})", 1000},
      {R"({"price":0.1})", 0.1},
  };
  for (const auto& c : cases) {
    const auto sample = decode(c.json);
    ASSERT_TRUE(sample) << c.json << ": " << sample.error().text;
    EXPECT_EQ(sample->Price, c.expected) << c.json;
  }
}

TEST(JsonReaderTest, WrongKindsFailTheWholeDecode) {
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"count":"3"})", "count: want integer, got string"},
      {R"({"count":1.5})", "count: want integer, got number with fraction or exponent"},
      {R"({"count":1e3})", "count: want integer, got number with fraction or exponent"},
      {R"({"count":1.0})", "count: want integer, got number with fraction or exponent"},
      {R"({"count":9223372036854775808})", "count: integer out of range"},
      {R"({"name":"ok","count":true})", "count: want integer, got boolean"},
      {R"({"name":5})", "name: want string, got integer"},
      {R"({"price":"1.5"})", "price: want number, got string"},
      {R"({"flag":"true"})", "flag: want boolean, got string"},
      {R"({"flag":1})", "flag: want boolean, got integer"},
      {R"({"maybe":[]})", "maybe: want boolean, got array"},
      {R"({"tags":["a"]})", "tags: want object, got array"},
      {R"({"tags":{"a":1}})", "tags: a: want string, got integer"},
      {R"([{"name":"a"}])", "want object, got array"},
      {R"({"name":"a",)",
       "json: The JSON document has an improper structure: missing or superfluous commas, braces, "
       "missing keys, etc."},
  };
  for (const auto& c : cases) {
    const auto sample = decode(c.json);
    ASSERT_FALSE(sample) << c.json;
    EXPECT_EQ(sample.error().text, c.error) << c.json;
  }
}

TEST(JsonReaderTest, InvalidUtf8IsReadAsReplacementCharacters) {
  const auto sample = decode(
      "{\"name\":\"a\xff"
      "b\xe2\x82\"}");
  ASSERT_TRUE(sample) << sample.error().text;
  EXPECT_EQ(sample->Name,
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace sandbox
