/*
 * Checks the quick test for whether an envelope is an order from a given source, by running
 * isOrderFrom over small JSON texts and comparing its answer with the expected one. Names of
 * members match in any case, while their values must match exactly.
 */
#include "protocol/order_source.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>

namespace sandbox {
namespace {

TEST(OrderSource, ReadsTypeAndSourceAsTheFullReaderDoes) {
  struct Case {
    std::string json;
    bool own;
  };
  const Case cases[] = {
      {R"({"type":"order","source":"sandbox","payload":{}})", true},
      {R"({"Type":"order","SOURCE":"sandbox"})", true},
      // The last of a repeated member counts.
      {R"({"type":"order","source":"other","source":"sandbox"})", true},
      {R"({"type":"order","source":"sandbox","source":"other"})", false},
      {R"({"type":"Order","source":"sandbox"})", false},
      {R"({"type":"changes","source":"sandbox"})", false},
      {R"({"type":"order","source":"sandboxes"})", false},
      {R"({"type":"order"})", false},
      // Not plainly a string: the full reader decides.
      {R"({"type":"order","source":null})", false},
      {R"({"type":["order"],"source":"sandbox"})", false},
      {R"(["order","sandbox"])", false},
  };
  simdjson::dom::parser parser;
  for (const Case& c : cases) {
    // The element points into the parser's own document, which the next parse replaces, so it is
    // used only within this pass.
    const simdjson::dom::element root = parser.parse(c.json);
    EXPECT_EQ(isOrderFrom(root, "sandbox"), c.own) << c.json;
  }
  const simdjson::dom::element root = parser.parse(std::string(R"({"type":"order","source":""})"));
  EXPECT_FALSE(isOrderFrom(root, "")) << "no name, no echo";
}

}  // namespace
}  // namespace sandbox
