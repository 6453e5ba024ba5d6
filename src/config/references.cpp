/*
 * Replaces ${NAME}, ${NAME:-default} and ${file:PATH} in YAML text values, then decodes the tree.
 * Expansion works on parsed nodes, so a colon or line break in an inserted value cannot alter the
 * document's structure. It has to run before decoding, because a plain scalar takes its type from
 * the new text: ${DEPTH:-20} can end up as an integer.
 */
#include "config/references.h"

#include <cstdlib>

#include "base/files.h"
#include "base/log.h"
#include "config/decode.h"

namespace sandbox {
namespace {

constexpr std::string_view kLiteralHint = " (write $$ for a literal $)";

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

Result<std::string> readReferencedFile(std::string_view path) {
  if (path.empty()) return fail("${file:} needs a path");
  auto content = readWholeFile(std::string(path));
  if (!content)
    return std::unexpected(wrap("${file:" + std::string(path) + "}: ", content.error()));
  // Drops one final line break, newline first because a carriage return stands before it. A second
  // line break stays in the value.
  if (content->ends_with('\n')) content->pop_back();
  if (content->ends_with('\r')) content->pop_back();
  return content;
}

}  // namespace

bool HasReference(std::string_view text) {
  return text.find("${") != std::string_view::npos || text.find("$$") != std::string_view::npos;
}

bool validName(std::string_view name) {
  if (name.empty() || !isLetter(name[0])) return false;
  for (const char c : name) {
    if (!isLetter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

Result<std::string> resolve(std::string_view body) {
  // Tested before the split, so a path may itself contain the default marker.
  if (body.size() >= 5 && body.starts_with("file:")) return readReferencedFile(body.substr(5));

  const std::size_t split = body.find(":-");
  const std::string name(body.substr(0, split));
  if (!validName(name)) {
    return fail("invalid reference ${" + std::string(body) + "}" + std::string(kLiteralHint));
  }
  // A variable that is set but empty counts as unset and falls to the default, which is inserted
  // as written, without further expansion.
  if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') {
    return std::string(value);
  }
  if (split != std::string_view::npos) return std::string(body.substr(split + 2));
  return fail("environment variable " + name + " is not set (or empty) and ${" + name +
              "} has no :-default");
}

// Makes one pass from left to right and does not scan inserted values again. $${A} comes out as
// ${A}, since the pair yields one dollar and the rest is plain text.
Result<std::string> Expand(std::string_view text) {
  if (!HasReference(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '$') {
      out.push_back('$');
      i += 2;
    } else if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const std::size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) {
        return fail("unterminated ${ in " + quote(text) + std::string(kLiteralHint));
      }
      auto value = resolve(text.substr(i + 2, close - i - 2));
      if (!value) return value;
      out += *value;
      i = close + 1;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

Result<void> expandNode(YamlNode* node) {
  if (node == nullptr) return {};
  switch (node->kind) {
    // The anchored node is expanded where it stands; following the alias could expand its text
    // twice.
    case YamlKind::Alias:
      return {};
    case YamlKind::Sequence:
      for (YamlNode* child : node->children) {
        if (auto done = expandNode(child); !done) return done;
      }
      return {};
    case YamlKind::Mapping:
      // Starts at 1 and steps by 2 to reach the values only; keys stay as written.
      for (std::size_t i = 1; i < node->children.size(); i += 2) {
        if (auto done = expandNode(node->children[i]); !done) return done;
      }
      return {};
    case YamlKind::Scalar:
      break;
  }
  if (resolvedTag(*node) != "!!str" || !HasReference(node->text)) return {};
  auto expanded = Expand(node->text);
  if (!expanded) {
    return std::unexpected(
        wrap("config line " + std::to_string(node->line) + ": ", expanded.error()));
  }
  node->written = std::move(node->text);
  node->text = std::move(*expanded);
  // A plain scalar is typed again from its new text; quoted and block scalars stay text.
  if (node->style == ScalarStyle::Plain) node->tag.clear();
  return {};
}

// The target is not touched until parsing and expansion have both succeeded.
Result<void> Decode(std::string_view text, Config& target, const ConfigNote& note) {
  auto doc = parseFirstDocument(text);
  if (!doc) return std::unexpected(doc.error());
  if (auto expanded = expandNode(doc->root); !expanded) return expanded;
  return decodeConfig(doc->root, target, note);
}

}  // namespace sandbox
