#pragma once

#include <cstddef>
#include <string_view>

namespace sandbox::devhub {

// Walks the members of a JSON object in its text, which must be valid JSON (parsed before),
// giving each member's value as it is written there, in order.
class MemberTexts {
 public:
  // The object's text and how many members it has.
  MemberTexts(std::string_view object, std::size_t members);

  // The value of the next member, from its first byte to its last. The last member is found
  // from the object's end, without reading through it.
  std::string_view next();

 private:
  std::string_view text_;
  std::size_t at_;
  std::size_t left_;
};

}  // namespace sandbox::devhub
