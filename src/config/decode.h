#pragma once

#include "base/error.h"
#include "config/config.h"
#include "config/yaml_tree.h"

namespace sandbox {

// Decodes a YAML tree into the configuration: keys the record has replace its values, other
// keys are ignored, null values keep what was there, a value of the wrong kind is an error.
Result<void> decodeConfig(const YamlNode* root, Config& target);

}  // namespace sandbox
