#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "config/yaml_tree.h"

namespace sandbox {

// Parses the first YAML document of a configuration text, expands the ${...} references in
// its string values and decodes the result into target (keys absent from the text keep what
// target held). Keys that the record does not know are named to note, when given.
Result<void> Decode(std::string_view text, Config& target, const ConfigNote& note = {});

// True when a text holds "${" or "$$".
bool HasReference(std::string_view text);

// Expands the string scalars below a node, depth first; errors read "config line N: ...".
Result<void> expandNode(YamlNode* node);

// Replaces every reference of a text by its value; "$$" stands for one "$".
Result<std::string> Expand(std::string_view text);

// The value of one reference body: "file:PATH", "NAME" or "NAME:-DEFAULT".
Result<std::string> resolve(std::string_view body);

// Whether a text may name an environment variable.
bool validName(std::string_view name);

}  // namespace sandbox
