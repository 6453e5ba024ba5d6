#pragma once

#include <functional>
#include <string>

namespace sandbox {

// The text of GET /metrics, made on the io thread for each request.
using MetricsPage = std::function<std::string()>;

}  // namespace sandbox
