#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/histogram.h"

namespace sandbox {

// Writes metric families in the Prometheus text exposition format (version 0.0.4): for each
// family its HELP and TYPE lines, then its samples. Label values are escaped as the format
// asks; numbers are written in their shortest exact form, with +Inf, -Inf and NaN by name.
class Exposition {
 public:
  // One sample of a family with one label: the label's value and the sample's.
  template <typename Value>
  using Labelled = std::pair<std::string_view, Value>;

  // A counter family without labels (name ends in _total) or with one label.
  void counter(std::string_view name, std::string_view help, std::uint64_t value);
  // A counter of amounts that need not be whole.
  void counter(std::string_view name, std::string_view help, double value);
  void counter(std::string_view name, std::string_view help, std::string_view label,
               std::span<const Labelled<std::uint64_t>> samples);
  void gauge(std::string_view name, std::string_view help, double value);
  void gauge(std::string_view name, std::string_view help, std::string_view label,
             std::span<const Labelled<double>> samples);
  void histogram(std::string_view name, std::string_view help,
                 const LatencyHistogram::Reading& reading);

  const std::string& text() const { return out_; }

 private:
  void header(std::string_view name, std::string_view help, std::string_view type);
  void sample(std::string_view name, std::string_view label, std::string_view labelValue,
              std::string_view value);

  std::string out_;
};

// A number as the exposition format writes it.
std::string metricNumber(double value);

}  // namespace sandbox
