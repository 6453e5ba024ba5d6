/*
 * Turns a page in the Prometheus text format into samples and answers lookups and quantile
 * estimates from them. Each line is cut into a name, an optional label block and a value; the
 * label reader shortens the caller's view of the line, so the value is looked for where the labels
 * ended. One unreadable line fails the whole page. The quantile estimate builds on the lookup by
 * name and sorts the buckets itself.
 */
#include "metrics_page.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace sandbox::ctl {
namespace {

// Reads `key="value",...}` after the opening brace; false when it is not well formed.
bool readLabels(std::string_view& rest, MetricSample& sample) {
  for (;;) {
    if (rest.starts_with('}')) {
      rest.remove_prefix(1);
      return true;
    }
    const std::size_t eq = rest.find("=\"");
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string key(rest.substr(0, eq));
    rest.remove_prefix(eq + 2);
    std::string value;
    for (;;) {
      if (rest.empty()) return false;
      const char c = rest.front();
      rest.remove_prefix(1);
      if (c == '"') break;
      if (c == '\\' && !rest.empty()) {
        const char escaped = rest.front();
        rest.remove_prefix(1);
        // Only the escape for a newline changes its character; after any other backslash the next
        // character is kept as it is, so an escaped quote joins the value instead of ending it.
        value += escaped == 'n' ? '\n' : escaped;
      } else {
        value += c;
      }
    }
    sample.labels.emplace_back(std::move(key), std::move(value));
    if (rest.starts_with(',')) rest.remove_prefix(1);
  }
}

std::optional<double> readValue(std::string_view text) {
  const std::size_t end = text.find(' ');  // a timestamp may follow
  const std::string number(text.substr(0, end));
  if (number.empty()) return std::nullopt;
  char* stop = nullptr;
  const double value = std::strtod(number.c_str(), &stop);
  // strtod stops at the first character it cannot use, so "12x" is refused here, while "+Inf" and
  // "NaN" are read whole and pass.
  if (stop != number.c_str() + number.size()) return std::nullopt;
  return value;
}

std::optional<MetricSample> readSample(std::string_view line) {
  MetricSample sample;
  const std::size_t nameEnd = line.find_first_of("{ ");
  if (nameEnd == 0 || nameEnd == std::string_view::npos) return std::nullopt;
  sample.name = std::string(line.substr(0, nameEnd));
  std::string_view rest = line.substr(nameEnd);
  if (rest.starts_with('{')) {
    rest.remove_prefix(1);
    if (!readLabels(rest, sample)) return std::nullopt;
  }
  if (!rest.starts_with(' ')) return std::nullopt;
  const auto value = readValue(rest.substr(rest.find_first_not_of(' ')));
  if (!value) return std::nullopt;
  sample.value = *value;
  return sample;
}

}  // namespace

Result<MetricsPage> MetricsPage::parse(std::string_view text) {
  MetricsPage page;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.starts_with('#')) continue;
    auto sample = readSample(line);
    if (!sample) return fail("line " + std::to_string(number) + " is not a sample");
    page.samples_.push_back(std::move(*sample));
  }
  return page;
}

std::optional<double> MetricsPage::value(std::string_view name) const {
  for (const MetricSample& s : samples_) {
    if (s.name == name && s.labels.empty()) return s.value;
  }
  return std::nullopt;
}

// The pointers lead into samples_, so they hold only while this page lives and is not assigned to
// or moved from.
std::vector<const MetricSample*> MetricsPage::samples(std::string_view name) const {
  std::vector<const MetricSample*> found;
  for (const MetricSample& s : samples_) {
    if (s.name == name) found.push_back(&s);
  }
  return found;
}

std::optional<double> MetricsPage::quantile(std::string_view histogram, double q) const {
  struct Bucket {
    double bound;
    double count;
  };
  std::vector<Bucket> buckets;
  for (const MetricSample* s : samples(std::string(histogram) + "_bucket")) {
    for (const auto& [key, text] : s->labels) {
      if (key == "le") buckets.push_back({std::strtod(text.c_str(), nullptr), s->value});
    }
  }
  // Bucket counts are cumulative, so once sorted by bound the last bucket's count is the total
  // number of observations.
  std::ranges::sort(buckets, {}, &Bucket::bound);
  if (buckets.empty() || buckets.back().count <= 0) return std::nullopt;
  const double rank = q * buckets.back().count;
  double lower = 0;
  double below = 0;
  for (const Bucket& b : buckets) {
    if (b.count >= rank) {
      if (std::isinf(b.bound)) return lower;
      // The buckets before this one had counts below the rank, so for q above 0 the divisor is
      // positive. With count 4 at bound 1 and a total of 10 at bound 2, q = 0.5 gives rank 5 and 1
      // + 1 * (5 - 4) / (10 - 4), about 1.17.
      return lower + (b.bound - lower) * (rank - below) / (b.count - below);
    }
    lower = b.bound;
    below = b.count;
  }
  return lower;
}

}  // namespace sandbox::ctl
