#pragma once

#include <string_view>

namespace sandbox {

// Whether a topic matches a subscription pattern. Both are words joined by "."; a pattern
// word "*" matches exactly one word, a final pattern word ">" matches one or more remaining
// words, and any other word matches only itself. Empty words count as words.
bool topicMatches(std::string_view pattern, std::string_view topic);

}  // namespace sandbox
