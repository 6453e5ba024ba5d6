/*
 * Compares pattern and topic word by word in a single pass, with no allocation.
 */
#include "protocol/topic_match.h"

namespace sandbox {
namespace {

// Walks the words of a dotted text without copying it.
class Words {
 public:
  explicit Words(std::string_view text) : rest_(text) {}

  // Turns true only once the last word is handed out, so an empty text still yields one empty
  // word. Call next() only while this is false.
  bool done() const { return done_; }

  std::string_view next() {
    const std::size_t dot = rest_.find('.');
    if (dot == std::string_view::npos) {
      done_ = true;
      return rest_;
    }
    const std::string_view word = rest_.substr(0, dot);
    rest_.remove_prefix(dot + 1);
    return word;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace

bool topicMatches(std::string_view pattern, std::string_view topic) {
  Words patternWords(pattern);
  Words topicWords(topic);
  while (!patternWords.done()) {
    if (topicWords.done()) return false;
    const std::string_view want = patternWords.next();
    const std::string_view got = topicWords.next();
    // Tested after a topic word was taken, so "order.>" matches "order.a.b" but not "order".
    // Before the end, ">" is an ordinary word.
    if (want == ">" && patternWords.done()) return true;
    if (want != "*" && want != got) return false;
  }
  return topicWords.done();
}

}  // namespace sandbox
