/*
 * Matches the setting's exact, case-sensitive text to a model; only the fixed model gives a
 * percentage, so 200 basis points read 2.
 */
#include "config/slippage.h"

namespace sandbox {

std::optional<SlippageModel> parseSlippageModel(std::string_view text) {
  if (text == "none") return SlippageModel::None;
  if (text == "fixed") return SlippageModel::Fixed;
  if (text == "book") return SlippageModel::Book;
  return std::nullopt;
}

double slippagePercent(const Config& cfg) {
  return parseSlippageModel(cfg.Slippage) == SlippageModel::Fixed ? cfg.SlippageBps / 100 : 0;
}

}  // namespace sandbox
