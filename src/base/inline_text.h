#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace sandbox {

// A text kept inside its owner up to N bytes, and in a string of its own beyond: the ids and
// topics of the service's own envelopes fit, so making one allocates nothing for them, while a
// longer text from outside is still kept whole.
template <std::size_t N>
class InlineText {
 public:
  InlineText() = default;
  InlineText(std::string_view text) { assign(text); }
  InlineText(const char* text) : InlineText(std::string_view(text)) {}
  InlineText(const std::string& text) : InlineText(std::string_view(text)) {}
  // A long string is taken over as it is, without a copy.
  InlineText(std::string&& text) {
    if (text.size() > N) {
      long_ = std::move(text);
    } else {
      assign(text);
    }
  }

  // The pieces one after the other, laid out once.
  static InlineText joined(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    InlineText text;
    if (size > N) {
      text.long_.reserve(size);
      for (const std::string_view piece : pieces) text.long_.append(piece);
      return text;
    }
    char* out = text.short_.data();
    for (const std::string_view piece : pieces) out = std::copy(piece.begin(), piece.end(), out);
    text.shortSize_ = size;
    return text;
  }

  void assign(std::string_view text) {
    if (text.size() > N) {
      long_.assign(text);
      return;
    }
    // Copied before the long string is cleared: the text may be part of it.
    std::copy(text.begin(), text.end(), short_.begin());
    shortSize_ = text.size();
    long_.clear();
  }

  std::string_view view() const {
    return long_.empty() ? std::string_view(short_.data(), shortSize_) : std::string_view(long_);
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }

  friend bool operator==(const InlineText& a, const InlineText& b) { return a.view() == b.view(); }
  friend bool operator==(const InlineText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const InlineText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const InlineText& a, const char* b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const InlineText& text) {
    return out << text.view();
  }

 private:
  // A long text is never empty, so an empty long_ says the text is the short one.
  std::string long_;
  std::array<char, N> short_{};
  std::size_t shortSize_ = 0;
};

}  // namespace sandbox
