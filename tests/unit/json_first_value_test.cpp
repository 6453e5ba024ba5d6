#include "json/first_value.h"

#include <gtest/gtest.h>

#include <string>

namespace sandbox {
namespace {

TEST(JsonFirstValueTest, EndsWhereTheFirstValueEnds) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"[1,2]", "[1,2]"},
      {" \t\r\n[1, {\"a\": [2]}] trailing", "[1, {\"a\": [2]}]"},
      {"[] []", "[]"},
      {"{\"a\":\"]}\"} x", "{\"a\":\"]}\"}"},
      {R"(["\"]", "\\"] x)", R"(["\"]", "\\"])"},
      {R"("a\"b" c)", R"("a\"b")"},
      {"null", "null"},
      {"nullx", "null"},
      {"true,", "true"},
      {"false]", "false"},
      {"-12.5e3abc", "-12.5e3"},
      {"7", "7"},
      {"", ""},
      {"   ", ""},
      {"[1,2", "[1,2"},
      {"\"open", "\"open"},
      {"] x", "] x"},
      {"nul", "nul"},
      {"xyz", "xyz"},
  };
  for (const auto& c : cases) EXPECT_EQ(firstJsonValue(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace sandbox
