#include "orders/order_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {
namespace {

// Hashes that make ids meet, to test the table's probing: every id on the same first slot, the
// last one (so that runs wrap around the end), or one of two.
struct SameHash {
  std::uint64_t operator()(std::string_view) const { return 0x5a5a5a5a5a5a5a5aull; }
};
struct LastSlotHash {
  std::uint64_t operator()(std::string_view) const { return ~std::uint64_t{0}; }
};
struct TwoSlotsHash {
  // Alternate ids share their first slot and their tag.
  std::uint64_t operator()(std::string_view id) const {
    return (id.back() % 2 == 0 ? std::uint64_t{3} : std::uint64_t{7}) << 60;
  }
};

std::shared_ptr<sandboxOrder> tableOrder(const std::string& id) {
  return std::make_shared<sandboxOrder>(id, 1, 1);
}

// One step of a case: add the order of this id, or take it out.
struct TableStep {
  bool add;
  int id;
};

struct TableCase {
  const char* name;
  std::vector<TableStep> steps;
};

// Adds (or takes out) the ids first..last whose number is a multiple of every.
std::vector<TableStep> idSteps(bool add, int first, int last, int every = 1) {
  std::vector<TableStep> steps;
  for (int id = first; id <= last; ++id) {
    if (id % every == 0) steps.push_back({add, id});
  }
  return steps;
}
std::vector<TableStep> addingIds(int first, int last, int every = 1) {
  return idSteps(true, first, last, every);
}
std::vector<TableStep> erasingIds(int first, int last, int every = 1) {
  return idSteps(false, first, last, every);
}
std::vector<TableStep> operator+(std::vector<TableStep> a, const std::vector<TableStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<TableCase> kTableCases = {
    {"one in, one out", {{true, 1}, {false, 1}}},
    {"grows past its first slots", addingIds(1, 100)},
    {"out from the middle of runs", addingIds(1, 40) + erasingIds(1, 40, 3)},
    {"out in the order they came", addingIds(1, 30) + erasingIds(1, 30, 1)},
    {"out last first, then in again",
     addingIds(1, 20) + std::vector<TableStep>{{false, 20}, {false, 19}} + addingIds(19, 20)},
    {"in and out over growth", addingIds(1, 50) + erasingIds(1, 50, 2) + addingIds(51, 200) +
                                   erasingIds(51, 200, 5) + addingIds(1, 50, 2)},
};

// Runs each case, checking the table against a map after every step: what it finds, its size,
// and what it visits.
template <typename Hash>
void runTableCases() {
  for (const TableCase& c : kTableCases) {
    SCOPED_TRACE(c.name);
    BasicOrderTable<Hash> table;
    std::map<std::string, std::shared_ptr<sandboxOrder>> expected;
    for (const TableStep& step : c.steps) {
      const std::string id = "ord-" + std::to_string(step.id);
      if (step.add) {
        const auto o = tableOrder(id);
        table.insert(o);
        expected[id] = o;
      } else {
        ASSERT_TRUE(table.erase(*expected.at(id))) << id;
        expected.erase(id);
        EXPECT_EQ(table.find(id), nullptr) << id;
      }
      ASSERT_EQ(table.size(), expected.size());
      ASSERT_LE(table.size() * 4, table.capacity() * 3);
      for (const auto& [known, o] : expected) {
        const std::shared_ptr<sandboxOrder>* found = table.find(known);
        ASSERT_NE(found, nullptr) << known << " after " << (step.add ? "adding " : "erasing ")
                                  << id;
        EXPECT_EQ(found->get(), o.get());
      }
      std::map<std::string, sandboxOrder*> visited;
      for (const std::shared_ptr<sandboxOrder>& o : table) {
        EXPECT_TRUE(visited.emplace(o->id, o.get()).second) << o->id << " visited twice";
      }
      EXPECT_EQ(visited.size(), expected.size());
    }
  }
}

TEST(OrderTable, FindsWhatItHoldsWithTheServiceHash) {
  runTableCases<OrderIDHash>();
}
TEST(OrderTable, FindsWhatItHoldsWhenEveryIdMeets) {
  runTableCases<SameHash>();
}
TEST(OrderTable, FindsWhatItHoldsWhenRunsWrapAround) {
  runTableCases<LastSlotHash>();
}
TEST(OrderTable, FindsWhatItHoldsWhenIdsMeetInTwoRuns) {
  runTableCases<TwoSlotsHash>();
}

TEST(OrderTable, ErasesOnlyTheOrderItHolds) {
  BasicOrderTable<SameHash> table;
  EXPECT_EQ(table.find("a"), nullptr);
  EXPECT_EQ(table.capacity(), 0u);  // nothing allocated while empty
  const auto a = tableOrder("a");
  const auto otherA = tableOrder("a");
  const auto b = tableOrder("b");
  EXPECT_FALSE(table.erase(*a));
  table.insert(a);
  table.insert(b);
  // Another order under an id the table holds is not its entry.
  EXPECT_FALSE(table.erase(*otherA));
  EXPECT_TRUE(table.contains("a"));
  EXPECT_TRUE(table.erase(*a));
  EXPECT_FALSE(table.erase(*a));
  EXPECT_FALSE(table.contains("a"));
  ASSERT_NE(table.find("b"), nullptr);
  EXPECT_EQ(table.find("b")->get(), b.get());
}

TEST(OrderTable, AnEraseCanFreeTheOrder) {
  BasicOrderTable<> table;
  std::weak_ptr<sandboxOrder> watched;
  {
    const auto o = tableOrder("gone");
    watched = o;
    table.insert(o);
  }
  const sandboxOrder& held = **table.find("gone");
  EXPECT_TRUE(table.erase(held));
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace sandbox
