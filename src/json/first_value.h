#pragma once

#include <string_view>

namespace sandbox {

// The first JSON value of a text, as a stream decoder reads it: leading white space skipped,
// everything after the value's end ignored. An array, object or string ends at its closing
// character, a literal after its last letter and a number at the first character that cannot
// continue it. When the value does not end (or does not begin like a JSON value), the whole
// rest of the text is returned so that parsing it reports the error.
std::string_view firstJsonValue(std::string_view text);

}  // namespace sandbox
