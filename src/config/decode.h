#pragma once

#include "base/error.h"
#include "config/config.h"
#include "config/yaml_tree.h"

namespace sandbox {

// Decodes a YAML tree into the configuration: keys the record has replace its values, null
// values keep what was there, a value of the wrong kind is an error. Other keys are ignored,
// each named once to note (when given) with the known key it is likely a typo of.
Result<void> decodeConfig(const YamlNode* root, Config& target, const ConfigNote& note = {});

}  // namespace sandbox
