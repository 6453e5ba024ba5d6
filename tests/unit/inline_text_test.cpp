#include "base/inline_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace sandbox {
namespace {

using Text = InlineText<8>;

// Texts at, below and beyond the inline room, made every way a text is made, then copied,
// moved and assigned over each other: each must read back whole, and a text taken over from
// a long string keeps that string's buffer.
TEST(InlineText, KeepsEveryTextWholeInlineOrBeyond) {
  const std::string cases[] = {"", "a", "12345678", "123456789", std::string(100, 'x')};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    const Text fromView{std::string_view(text)};
    EXPECT_EQ(fromView, text);
    EXPECT_EQ(fromView.size(), text.size());
    EXPECT_EQ(fromView.empty(), text.empty());

    std::string owned = text;
    const char* buffer = owned.data();
    const Text taken{std::move(owned)};
    EXPECT_EQ(taken, text);
    // A string beyond its own inline room hands its buffer over.
    if (text.size() > std::string().capacity()) {
      EXPECT_EQ(taken.view().data(), buffer);
    }

    Text copy = taken;
    Text moved = std::move(copy);
    EXPECT_EQ(moved, text);
    for (const std::string& other : cases) {
      Text assigned{std::string_view(other)};
      assigned = moved;
      EXPECT_EQ(assigned, text);
      assigned.assign(other);
      EXPECT_EQ(assigned, other);
      assigned = Text::joined({"", text, "|", other});
      EXPECT_EQ(assigned, text + "|" + other);
    }
  }
}

// A text assigned a part of itself, inline and long: the part is read before it is written.
TEST(InlineText, TakesAPartOfItself) {
  Text shortText{"abcdefgh"};
  shortText.assign(shortText.view().substr(2));
  EXPECT_EQ(shortText, "cdefgh");

  Text longText{"0123456789abcdef"};
  longText.assign(longText.view().substr(10));
  EXPECT_EQ(longText, "abcdef");
  longText = Text{"0123456789abcdef"};
  longText.assign(longText.view().substr(1));
  EXPECT_EQ(longText, "123456789abcdef");
}

TEST(InlineText, ComparesByText) {
  EXPECT_EQ(Text{"abc"}, Text{std::string("abc")});
  EXPECT_NE(Text{"abc"}, Text{"abd"});
  EXPECT_NE(Text{std::string(20, 'a')}, Text{std::string(21, 'a')});
  EXPECT_TRUE(Text{"topic.filled"}.ends_with(".filled"));
  EXPECT_TRUE(Text{"order.x"}.starts_with("order."));
}

}  // namespace
}  // namespace sandbox
