#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sandbox {

enum class YamlKind { Scalar, Sequence, Mapping, Alias };
enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// One node of a parsed YAML document. Aliases point at their anchored node, so a document
// full of aliases stays as small as its text.
struct YamlNode {
  YamlKind kind = YamlKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;
  std::string text;  // scalar content, escapes already processed
  // The scalar as written when its ${...} references were expanded into text; empty when it had
  // none. Errors show this, never what a reference expanded to (it may be a secret).
  std::string written;
  std::string tag;  // explicit tag in short form ("!!int", "!custom"); empty when none
  int line = 0;     // 1-based line where the node starts
  std::vector<YamlNode*> children;  // sequence items, or mapping key, value, key, value, ...
  YamlNode* target = nullptr;       // the anchored node of an alias
};

struct YamlDocument {
  std::deque<YamlNode> nodes;
  YamlNode* root = nullptr;  // null for a document without content
};

// Parses the first document of a YAML text. A text without any document fails with "the file is
// empty (no YAML document, only blank lines or comments)".
Result<YamlDocument> parseFirstDocument(std::string_view text);

// The node an alias stands for (the node itself when it is no alias).
const YamlNode* dereference(const YamlNode* node);

// The tag a scalar resolves to: its explicit tag, else "!!str" for quoted and block scalars,
// else the core-schema type of its text ("!!null", "!!bool", "!!int", "!!float" or "!!str").
std::string_view resolvedTag(const YamlNode& node);

}  // namespace sandbox
