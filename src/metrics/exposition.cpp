/*
 * Builds a metrics page as text, one family at a time. Each counter, gauge or histogram call
 * appends a header and then its samples to out_, so the page keeps the order of the calls, and a
 * second call with the same name would repeat the header.
 */
#include "metrics/exposition.h"

#include <fmt/format.h>

#include <cmath>

namespace sandbox {
namespace {

// Backslashes and newlines are escaped in both uses, as a raw newline would end the line early.
// Quotes are escaped only for label values, which stand between quotes.
void appendEscaped(std::string& out, std::string_view text, bool quoteToo) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quoteToo) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string metricNumber(double value) {
  // NaN and the infinities are caught first, since fmt would write them as nan and inf.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // fmt gives the shortest digits that read back as the same double, so 0.00005 becomes 5e-05.
  return fmt::format("{}", value);
}

void Exposition::header(std::string_view name, std::string_view help, std::string_view type) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  appendEscaped(out_, help, false);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

void Exposition::sample(std::string_view name, std::string_view label, std::string_view labelValue,
                        std::string_view value) {
  out_ += name;
  // An empty label means a bare sample, with no braces.
  if (!label.empty()) {
    out_ += '{';
    out_ += label;
    out_ += "=\"";
    appendEscaped(out_, labelValue, true);
    out_ += "\"}";
  }
  out_ += ' ';
  out_ += value;
  out_ += '\n';
}

void Exposition::counter(std::string_view name, std::string_view help, std::uint64_t value) {
  header(name, help, "counter");
  sample(name, {}, {}, std::to_string(value));
}

void Exposition::counter(std::string_view name, std::string_view help, double value) {
  header(name, help, "counter");
  sample(name, {}, {}, metricNumber(value));
}

void Exposition::counter(std::string_view name, std::string_view help, std::string_view label,
                         std::span<const Labelled<std::uint64_t>> samples) {
  header(name, help, "counter");
  for (const auto& [labelValue, value] : samples) {
    sample(name, label, labelValue, std::to_string(value));
  }
}

void Exposition::gauge(std::string_view name, std::string_view help, double value) {
  header(name, help, "gauge");
  sample(name, {}, {}, metricNumber(value));
}

void Exposition::gauge(std::string_view name, std::string_view help, std::string_view label,
                       std::span<const Labelled<double>> samples) {
  header(name, help, "gauge");
  for (const auto& [labelValue, value] : samples) {
    sample(name, label, labelValue, metricNumber(value));
  }
}

void Exposition::histogram(std::string_view name, std::string_view help,
                           const LatencyHistogram::Reading& reading) {
  header(name, help, "histogram");
  const std::string bucket = std::string(name) + "_bucket";
  // The counts are already cumulative and are written as they stand. Latencies of 1 ms, 3 ms and
  // 20 s give 1 at 0.001, 2 at 0.005, still 2 at 10, and 3 at +Inf.
  for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    sample(bucket, "le", metricNumber(kLatencyBuckets[i]), std::to_string(reading.cumulative[i]));
  }
  sample(bucket, "le", "+Inf", std::to_string(reading.count));
  sample(std::string(name) + "_sum", {}, {}, metricNumber(reading.sumSeconds));
  sample(std::string(name) + "_count", {}, {}, std::to_string(reading.count));
}

}  // namespace sandbox
