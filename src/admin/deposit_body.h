#pragma once

#include <string_view>

#include "base/error.h"

namespace sandbox {

// The body of a deposit request, {"amount": 1000}.
struct DepositBody {
  double amount = 0;
};

// Reads the first JSON value of a body as a deposit; members other than amount are ignored.
// The amount is not checked here.
Result<DepositBody> decodeDepositBody(std::string_view body);

}  // namespace sandbox
