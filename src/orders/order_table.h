#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "orders/tracked_order.h"

namespace sandbox {

// The hash of an order id, its bits spread by a multiplication so that its top bits (where a
// table finds the id's first slot) depend on all of them.
struct OrderIDHash {
  std::uint64_t operator()(std::string_view id) const {
    return static_cast<std::uint64_t>(std::hash<std::string_view>{}(id)) * 0x9E3779B97F4A7C15ull;
  }
};

// The tracked orders of one account, by the id each order keeps: one open-addressing table, its
// slots the orders' pointers, beside a byte per slot that says whether it is taken and holds
// seven bits of the id's hash, so that a lookup compares ids only where those match. An id's
// first slot is given by the hash's top bits; the next ones follow (linear probing). An erase
// moves the orders after it back into the hole, so no slot is ever marked as deleted. The table
// is at most three quarters full, and doubles when it would be more; it allocates nothing while
// empty. Hash: what OrderIDHash is to the service; a test gives one that makes ids collide.
template <typename Hash = OrderIDHash>
class BasicOrderTable {
 public:
  using Order = std::shared_ptr<sandboxOrder>;

  // Visits the orders in slot order. The table must not change while an iterator is in use.
  class Iterator {
   public:
    using value_type = Order;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    const Order& operator*() const { return table_->orders_[at_]; }
    Iterator& operator++() {
      at_ = table_->takenFrom(at_ + 1);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    friend class BasicOrderTable;
    Iterator(const BasicOrderTable* table, std::size_t at) : table_(table), at_(at) {}
    const BasicOrderTable* table_ = nullptr;
    std::size_t at_ = 0;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The number of slots: a power of two, or 0 before the first order.
  std::size_t capacity() const { return tags_.size(); }

  Iterator begin() const { return Iterator(this, takenFrom(0)); }
  Iterator end() const { return Iterator(this, capacity()); }

  // The order kept under this id; null when there is none.
  const Order* find(std::string_view id) const {
    if (empty()) return nullptr;
    const std::uint64_t hash = Hash{}(id);
    const std::uint8_t tag = tagOf(hash);
    for (std::size_t at = homeOf(hash);; at = next(at)) {
      if (tags_[at] == kFree) return nullptr;
      if (tags_[at] == tag && orders_[at]->id == id) return &orders_[at];
    }
  }
  bool contains(std::string_view id) const { return find(id) != nullptr; }

  // Adds an order whose id the table does not hold yet.
  void insert(Order order) {
    if ((size_ + 1) * 4 > capacity() * 3) grow();
    place(std::move(order));
    ++size_;
  }

  // Takes out the entry of the order's id if it is this very order; true when it did. The
  // order may be freed here, when the table held its last reference.
  bool erase(const sandboxOrder& order) {
    if (empty()) return false;
    const std::uint64_t hash = Hash{}(order.id);
    const std::uint8_t tag = tagOf(hash);
    std::size_t hole = homeOf(hash);
    while (tags_[hole] != tag || orders_[hole].get() != &order) {
      if (tags_[hole] == kFree) return false;
      hole = next(hole);
    }
    const Order taken = std::move(orders_[hole]);
    tags_[hole] = kFree;
    --size_;
    // An order further on moves back into the hole unless its first slot lies after the hole,
    // up to where it is (then it would move before its first slot, where no lookup looks).
    for (std::size_t at = next(hole); tags_[at] != kFree; at = next(at)) {
      const std::size_t home = homeOf(Hash{}(orders_[at]->id));
      const bool stays = hole < at ? hole < home && home <= at : hole < home || home <= at;
      if (stays) continue;
      orders_[hole] = std::move(orders_[at]);
      tags_[hole] = tags_[at];
      tags_[at] = kFree;
      hole = at;
    }
    return true;
  }

 private:
  static constexpr std::uint8_t kFree = 0;
  static constexpr std::uint8_t kTaken = 0x80;
  static constexpr std::size_t kFirstCapacity = 16;

  static std::uint8_t tagOf(std::uint64_t hash) {
    return static_cast<std::uint8_t>(kTaken | (hash & 0x7f));
  }
  std::size_t homeOf(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }
  std::size_t next(std::size_t at) const { return (at + 1) & (capacity() - 1); }
  std::size_t takenFrom(std::size_t at) const {
    while (at < capacity() && tags_[at] == kFree) ++at;
    return at;
  }

  // Puts an order in the first free slot from its id's first one.
  void place(Order order) {
    const std::uint64_t hash = Hash{}(order->id);
    std::size_t at = homeOf(hash);
    while (tags_[at] != kFree) at = next(at);
    tags_[at] = tagOf(hash);
    orders_[at] = std::move(order);
  }

  void grow() {
    const std::size_t slots = capacity() == 0 ? kFirstCapacity : capacity() * 2;
    std::vector<Order> orders(slots);
    std::vector<std::uint8_t> tags(slots, kFree);
    orders.swap(orders_);
    tags.swap(tags_);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    for (std::size_t at = 0; at < tags.size(); ++at) {
      if (tags[at] != kFree) place(std::move(orders[at]));
    }
  }

  std::vector<Order> orders_;
  std::vector<std::uint8_t> tags_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;  // of a hash, to its first slot
};

using OrderTable = BasicOrderTable<>;

}  // namespace sandbox
