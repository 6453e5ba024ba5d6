#include "protocol/envelope_id.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace sandbox {
namespace {

TEST(EnvelopeIdTest, EncodesFiveBitsPerCharacterMostSignificantFirst) {
  const struct {
    EnvelopeIdBytes id;
    std::string text;
  } cases[] = {
      // 96 zero bits.
      {{}, "00000000000000000000"},
      // 19 groups of 11111 ('v'), then the last bit 1 padded with 0000: 10000 ('g').
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "vvvvvvvvvvvvvvvvvvvg"},
      // 0x0842108421 is 00001 repeated eight times; the last byte 0x01 ends in the lone bit 1.
      {{0x08, 0x42, 0x10, 0x84, 0x21, 0, 0, 0, 0, 0, 0, 0x01}, "1111111100000000000g"},
      // The groups 00000 00001 00010 ... 10010 (0 to 18), then the bit 1: 10000.
      {{0x00, 0x44, 0x32, 0x14, 0xc7, 0x42, 0x54, 0xb6, 0x35, 0xcf, 0x84, 0x65},
       "0123456789abcdefghig"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeEnvelopeId(c.id), c.text);
}

TEST(EnvelopeIdTest, FreshIdsHaveTheTextForm) {
  // Characters 7 to 13 hold only machine and process bits, fixed for the process.
  const std::string fixed = encodeEnvelopeId(envelopeIdBytes(0, 0)).substr(7, 7);
  for (int i = 0; i < 64; ++i) {
    const std::string id = newEnvelopeID();
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuv"), std::string::npos) << id;
    EXPECT_TRUE(id.back() == '0' || id.back() == 'g') << id;
    EXPECT_EQ(id.substr(7, 7), fixed) << id;
  }
}

TEST(EnvelopeIdTest, IdsOfAGivenTimeCarryItsSecond) {
  using std::chrono::system_clock;
  const struct {
    system_clock::time_point time;
    std::uint32_t second;
  } cases[] = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{std::chrono::milliseconds(1'700'000'000'999)}, 1'700'000'000},
      {system_clock::time_point{std::chrono::seconds(0xffffffff)}, 0xffffffff},
  };
  for (const auto& c : cases) {
    // The first 14 characters hold the second and the fixed machine and process parts.
    const std::string id = newEnvelopeID(c.time);
    EXPECT_EQ(id.substr(0, 14), encodeEnvelopeId(envelopeIdBytes(c.second, 0)).substr(0, 14)) << id;
  }
}

TEST(EnvelopeIdTest, SameSecondSharesThePrefixAndLaterSecondsSortAfter) {
  const std::uint32_t second = 1'700'000'000;
  const struct {
    std::uint32_t seconds;
    std::uint32_t counter;
  } later[] = {{second, 1}, {second, 0xffffff}, {second + 1, 0}, {0xffffffff, 0}};
  const std::string first = encodeEnvelopeId(envelopeIdBytes(second, 0));
  for (const auto& c : later) {
    const std::string id = encodeEnvelopeId(envelopeIdBytes(c.seconds, c.counter));
    EXPECT_LT(first, id);
    if (c.seconds == second) {
      EXPECT_EQ(id.substr(0, 14), first.substr(0, 14));
      EXPECT_NE(id.substr(14), first.substr(14));
    }
  }
}

TEST(EnvelopeIdTest, TheSpellerSpellsEveryIdAsInFull) {
  // Seconds that change, come back and repeat; counters at their ends and beyond 24 bits.
  const struct {
    std::uint32_t seconds;
    std::uint32_t counter;
  } ids[] = {{1'700'000'000, 0},
             {1'700'000'000, 1},
             {1'700'000'000, 0xffffff},
             {1'700'000'000, 0x1000001},
             {1'700'000'001, 0x123456},
             {1'700'000'001, 0x654321},
             {1'700'000'000, 7},
             {0, 0},
             {0, 0xabcdef},
             {0xffffffff, 0xffffff},
             {0xffffffff, 0}};
  EnvelopeIdSpeller speller;
  for (const auto& c : ids) {
    EXPECT_EQ(speller.spell(c.seconds, c.counter),
              spellEnvelopeId(envelopeIdBytes(c.seconds, c.counter & 0xffffff)))
        << c.seconds << " " << c.counter;
  }
}

TEST(EnvelopeIdTest, CounterStepsByOneModulo2To24) {
  const struct {
    std::uint32_t start;
    std::uint32_t first, second;
  } cases[] = {
      {0, 1, 2}, {41, 42, 43}, {0xfffffe, 0xffffff, 0}, {0xffffff, 0, 1}, {0xffffffff, 0, 1},
  };
  for (const auto& c : cases) {
    IdCounter counter(c.start);
    EXPECT_EQ(counter.next(), c.first) << c.start;
    EXPECT_EQ(counter.next(), c.second) << c.start;
  }
}

}  // namespace
}  // namespace sandbox
