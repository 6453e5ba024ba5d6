#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace sandbox {

struct BookLevel {
  double Price = 0;
  double Size = 0;
};

// One book as a snapshot publishes it: each side's levels, best first.
struct BookSnapshot {
  std::vector<BookLevel> Bids;
  std::vector<BookLevel> Asks;
};

// The book of the last snapshot, shared by the market feed (its only writer) and the order
// tasks. A snapshot is never changed once stored: the next one replaces it whole, so a reader
// keeps a consistent book for as long as it holds it.
class LastBook {
 public:
  void store(std::shared_ptr<const BookSnapshot> book) { book_.store(std::move(book)); }
  // Null before the first snapshot.
  std::shared_ptr<const BookSnapshot> load() const { return book_.load(); }

 private:
  std::atomic<std::shared_ptr<const BookSnapshot>> book_;
};

}  // namespace sandbox
