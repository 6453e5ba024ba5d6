#pragma once

#include <string_view>

namespace simdjson::dom {
class element;
}

namespace sandbox {

// Whether a parsed envelope is an order envelope of that source, read from its "type" and
// "source" alone, with the same rules as the full reader (names without regard to case, the
// last of a repeated member counts). False for an empty source, and whenever either member is
// not plainly a string: the full reader then decides.
bool isOrderFrom(const simdjson::dom::element& envelope, std::string_view source);

}  // namespace sandbox
