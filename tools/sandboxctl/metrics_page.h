#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace sandbox::ctl {

// One sample of a page in the Prometheus text format: its metric name, labels and value.
struct MetricSample {
  std::string name;
  std::vector<std::pair<std::string, std::string>> labels;
  double value = 0;
};

// The samples of a scraped page, in the page's order.
class MetricsPage {
 public:
  // Reads every sample line; comments and blank lines are skipped. Fails on a line that is not
  // a sample, naming its number.
  static Result<MetricsPage> parse(std::string_view text);

  // The value of the sample of that name without labels; nullopt when there is none.
  std::optional<double> value(std::string_view name) const;
  // The samples of that name, in the page's order.
  std::vector<const MetricSample*> samples(std::string_view name) const;

  // The q-quantile (0 < q < 1) of a histogram, estimated as Prometheus does from the cumulative
  // counts of its buckets: linearly within the bucket that holds the rank, from the bound below
  // it (0 for the first); a rank in the +Inf bucket gives the highest finite bound. nullopt
  // without observations.
  std::optional<double> quantile(std::string_view histogram, double q) const;

 private:
  std::vector<MetricSample> samples_;
};

}  // namespace sandbox::ctl
