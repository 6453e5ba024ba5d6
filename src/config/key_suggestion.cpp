#include "config/key_suggestion.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <vector>

namespace sandbox {
namespace {

constexpr std::size_t kMostEdits = 2;

bool sameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Edits from a to b, a swap of two neighbours counting as one (optimal string alignment).
std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::size_t width = b.size() + 1;
  // Three rows of the table: two back, one back, and the one being filled.
  std::vector<std::size_t> older(width), previous(width), row(width);
  for (std::size_t j = 0; j < width; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const std::size_t change = sameLetter(a[i - 1], b[j - 1]) ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && sameLetter(a[i - 1], b[j - 2]) && sameLetter(a[i - 2], b[j - 1])) {
        row[j] = std::min(row[j], older[j - 2] + 1);
      }
    }
    std::swap(older, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

}  // namespace

std::optional<std::string_view> nearestKey(std::string_view key,
                                           std::span<const std::string_view> known) {
  const std::size_t allowed = std::min(kMostEdits, std::max<std::size_t>(1, key.size() / 3));
  std::optional<std::string_view> nearest;
  std::size_t best = allowed + 1;
  for (const std::string_view candidate : known) {
    const std::size_t distance = editDistance(key, candidate);
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

}  // namespace sandbox
