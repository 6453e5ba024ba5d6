#pragma once

#include <string>

#include "protocol/envelope.h"

namespace sandbox::test {

// The envelope's JSON text, as the hub carries it.
inline std::string encoded(const Envelope& env) {
  std::string text;
  encodeEnvelope(env, text);
  return text;
}

}  // namespace sandbox::test
