#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace sandbox {

// The known key nearest to one that is not known, when it is near enough to be what was meant:
// case aside, at most two edits (a letter added, dropped or changed, or two neighbours swapped)
// and at most one edit per three letters of the key, so that a short stray word suggests
// nothing. Of keys equally near, the first.
std::optional<std::string_view> nearestKey(std::string_view key,
                                           std::span<const std::string_view> known);

}  // namespace sandbox
