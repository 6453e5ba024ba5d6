/*
 * Loads YAML text with libfyaml and copies the first document into nodes that the result owns, so
 * nothing of the library's outlives the call. The text is vetted byte by byte, then loaded, then
 * walked recursively; a map from library nodes to their copies turns aliases into plain pointers.
 * Explicit tags are only shortened during the walk, and the type of an untagged scalar is worked
 * out later, on request, from its style and text.
 */
#include "config/yaml_tree.h"

#include <libfyaml.h>

#include "base/log.h"
#include "base/utf8.h"
#include "config/yaml_core_schema.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

namespace sandbox {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};

void discardOutput(fy_diag*, void*, const char*, size_t) {}

// The first error the reader collected, as "yaml: line N: message".
Error firstDiagnostic(fy_diag* diag) {
  void* iter = nullptr;
  if (diag != nullptr) {
    while (fy_diag_error* e = fy_diag_errors_iterate(diag, &iter)) {
      // Skips notices and warnings, which rank below errors and may come first in the collected
      // list.
      if (e->type < FYET_ERROR || e->msg == nullptr) continue;
      return Error{"yaml: line " + std::to_string(e->line) + ": " + e->msg};
    }
  }
  return Error{"yaml: the document could not be read"};
}

int lineOf(fy_node* node) {
  fy_token* token = fy_node_get_scalar_token(node);
  if (token == nullptr) token = fy_node_get_tag_token(node);
  if (token == nullptr) return 0;
  const fy_mark* mark = fy_token_start_mark(token);
  return mark == nullptr ? 0 : mark->line + 1;
}

std::string shortTag(fy_node* node) {
  size_t len = 0;
  const char* tag = fy_node_get_tag(node, &len);
  if (tag == nullptr) return {};
  std::string_view text(tag, len);
  // "tag:yaml.org,2002:int" becomes "!!int"; a local tag such as "!custom" stays as it is.
  if (text.starts_with(kCoreTagPrefix))
    return "!!" + std::string(text.substr(kCoreTagPrefix.size()));
  return std::string(text);
}

ScalarStyle styleOf(fy_node* node) {
  switch (fy_node_get_style(node)) {
    case FYNS_SINGLE_QUOTED:
      return ScalarStyle::SingleQuoted;
    case FYNS_DOUBLE_QUOTED:
      return ScalarStyle::DoubleQuoted;
    case FYNS_LITERAL:
      return ScalarStyle::Literal;
    case FYNS_FOLDED:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

// Collections carry no token of their own here: they are placed at their first child.
void adoptFirstChildLine(YamlNode& node) {
  // Children are finished before their parent, so a line climbs through nesting: in "[[1]]" the
  // inner list takes it from the 1 and the outer list from the inner. An empty collection without
  // a tag keeps 0.
  if (node.line == 0 && !node.children.empty() && node.children.front() != nullptr) {
    node.line = node.children.front()->line;
  }
}

// Fills the document it is given, which must outlive it. After the walk the caller has to check
// error(), because build returns a node even for an alias it could not resolve.
class TreeBuilder {
 public:
  explicit TreeBuilder(YamlDocument& doc) : doc_(doc) {}

  // The first alias whose anchor is not defined before it, if any.
  const std::optional<Error>& error() const { return error_; }

  YamlNode* build(fy_node* node) {
    if (node == nullptr) return nullptr;
    if (const auto found = converted_.find(node); found != converted_.end()) return found->second;
    // The deque keeps references to its elements valid when it grows at the end, so out stays
    // usable while the recursion below adds more nodes. A vector would break this.
    YamlNode& out = doc_.nodes.emplace_back();
    // Registered before the children are built, so that an alias further down can already find
    // this node.
    converted_.emplace(node, &out);
    out.line = lineOf(node);
    if (fy_node_is_alias(node)) {
      out.kind = YamlKind::Alias;
      // Only nodes copied so far count, so an alias that precedes its anchor is not found. Neither
      // is a null from the library, because null nodes are never registered.
      const auto target = converted_.find(fy_node_resolve_alias(node));
      if (target == converted_.end()) {
        size_t len = 0;
        const char* name = fy_node_get_scalar(node, &len);
        error_ = Error{"yaml: line " + std::to_string(out.line) + ": unknown anchor " +
                       quote(name == nullptr ? std::string_view{} : std::string_view(name, len)) +
                       " referenced"};
        return &out;
      }
      out.target = target->second;
      return &out;
    }
    out.tag = shortTag(node);
    switch (fy_node_get_type(node)) {
      case FYNT_SCALAR: {
        out.kind = YamlKind::Scalar;
        out.style = styleOf(node);
        size_t len = 0;
        const char* text = fy_node_get_scalar(node, &len);
        // Copied by length, since the library's text need not end in a NUL.
        if (text != nullptr) out.text.assign(text, len);
        break;
      }
      case FYNT_SEQUENCE: {
        out.kind = YamlKind::Sequence;
        void* iter = nullptr;
        while (fy_node* item = fy_node_sequence_iterate(node, &iter)) {
          out.children.push_back(build(item));
        }
        adoptFirstChildLine(out);
        break;
      }
      case FYNT_MAPPING: {
        out.kind = YamlKind::Mapping;
        void* iter = nullptr;
        while (fy_node_pair* pair = fy_node_mapping_iterate(node, &iter)) {
          YamlNode* key = build(fy_node_pair_key(pair));
          YamlNode* value = build(fy_node_pair_value(pair));
          // Both slots are filled even when build returned null, which keeps keys at even indexes
          // and values at odd ones. Readers must expect null children.
          out.children.push_back(key);
          out.children.push_back(value);
        }
        adoptFirstChildLine(out);
        break;
      }
    }
    return &out;
  }

 private:
  YamlDocument& doc_;
  std::optional<Error> error_;
  std::unordered_map<fy_node*, YamlNode*> converted_;
};

}  // namespace

Result<YamlDocument> parseFirstDocument(std::string_view text) {
  // A YAML text is Unicode without NUL characters. libfyaml refuses most other bytes, but it
  // loops forever on a directive name that is not UTF-8 ("%\x96"), and it crashes cleaning up
  // after some errors near a NUL ("? r:\t\0").
  const auto refuse = [text](std::size_t at, std::string_view what) {
    const auto line =
        1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    return fail("yaml: line " + std::to_string(line) + ": " + std::string(what));
  };
  if (const std::size_t bad = firstInvalidUtf8(text); bad != std::string_view::npos) {
    return refuse(bad, "invalid UTF-8");
  }
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return refuse(nul, "NUL character");
  }
  fy_diag_cfg diagCfg{};
  fy_diag_cfg_default(&diagCfg);
  diagCfg.fp = nullptr;
  // Nothing is printed: the errors are collected in the diag, and firstDiagnostic turns one into
  // the returned text.
  diagCfg.output_fn = discardOutput;
  const std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diagCfg));
  if (!diag) return fail("yaml: cannot create a parser");
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_COLLECT_DIAG);
  cfg.diag = diag.get();
  const std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) return fail("yaml: cannot create a parser");
  if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
    return std::unexpected(firstDiagnostic(diag.get()));
  }
  fy_document* fyd = fy_parse_load_document(parser.get());
  if (fyd == nullptr) {
    // A null document means either a failed load or the end of the stream, and only the parser's
    // error flag tells them apart.
    if (fy_parser_get_stream_error(parser.get()))
      return std::unexpected(firstDiagnostic(diag.get()));
    // Nothing but blank lines and comments: the one file the reader is given is empty.
    return fail("the file is empty (no YAML document, only blank lines or comments)");
  }
  // The document is released through its parser. Being declared after the parser and the diag, the
  // owner is destroyed before both.
  const auto release = [&parser](fy_document* d) { fy_parse_document_destroy(parser.get(), d); };
  const std::unique_ptr<fy_document, decltype(release)> owned(fyd, release);
  YamlDocument doc;
  TreeBuilder builder(doc);
  doc.root = builder.build(fy_document_root(fyd));
  if (builder.error()) return std::unexpected(*builder.error());
  // Moving the deque leaves its elements in place, so the pointers between nodes stay good. A
  // copied YamlDocument would still point into the one it was copied from.
  return doc;
}

const YamlNode* dereference(const YamlNode* node) {
  // An alias always names an anchor defined before it, so this ends after one step.
  return (node != nullptr && node->kind == YamlKind::Alias) ? node->target : node;
}

// Dereference aliases first: an alias node has no tag and no text of its own and would read as
// "!!null". The result may view node.tag, so it must not outlive the node.
std::string_view resolvedTag(const YamlNode& node) {
  if (node.kind == YamlKind::Mapping) return "!!map";
  if (node.kind == YamlKind::Sequence) return "!!seq";
  // The bare tag "!" forces a string, so "! 12" is "!!str".
  if (!node.tag.empty()) return node.tag == "!" ? "!!str" : std::string_view(node.tag);
  if (node.style != ScalarStyle::Plain) return "!!str";
  const std::string_view text = node.text;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return "!!null";
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE") {
    return "!!bool";
  }
  // Must come before the float test, which accepts plain digits such as "12" as well.
  if (coreIntForm(text)) return "!!int";
  if (isCoreFloat(text)) return "!!float";
  return "!!str";
}

}  // namespace sandbox
