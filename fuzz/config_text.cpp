// The configuration as the service reads it from its file's text: the YAML, its ${...}
// references and the checks that follow, then the accounts it names.
//
// A ${file:PATH} reference reads any file. Here it may read only small regular files outside
// /proc and /sys: /dev/zero would never end, a pipe or /proc/kmsg would block (and the latter
// would take the kernel's messages from the system log). Inputs that name any other file are
// skipped; nothing is ever written or run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/references.h"
#include "config/yaml_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLargestReadFile = 1 << 20;

bool safeToRead(std::string_view path) {
  // The file is opened by the C string of the path, which ends at the first NUL.
  const std::string name(path);
  std::error_code ec;
  const fs::path real = fs::canonical(name.c_str(), ec);
  // A path that does not resolve cannot be opened either.
  if (ec) return true;
  const std::string text = real.string();
  if (text.starts_with("/proc/") || text.starts_with("/sys/")) return false;
  return fs::is_regular_file(real, ec) && fs::file_size(real, ec) <= kLargestReadFile && !ec;
}

// Every "${file:" in any scalar, escapes already processed, stands for a file that is safe to
// read. It looks at more than expansion does ("$${file:...}" is no reference), never at less.
bool fileReferencesAreSafe(std::string_view text) {
  auto doc = sandbox::parseFirstDocument(text);
  if (!doc) return true;
  for (const sandbox::YamlNode& node : doc->nodes) {
    const std::string_view scalar = node.text;
    for (std::size_t at = scalar.find("${"); at != std::string_view::npos;
         at = scalar.find("${", at + 2)) {
      const std::size_t close = scalar.find('}', at + 2);
      if (close == std::string_view::npos) break;
      const std::string_view body = scalar.substr(at + 2, close - at - 2);
      if (body.starts_with("file:") && !safeToRead(body.substr(5))) return false;
    }
  }
  return true;
}

}  // namespace

// libfyaml 0.7.12 leaks the text buffer of a scalar with more than eight escapes ('' in single
// quotes, \n in double quotes): its atom iterator grows its chunk array on the heap and never
// frees it. The configuration is read once, so the service loses a few KiB at most; LeakSanitizer
// is told to overlook what libfyaml itself allocated. The library has no frame pointers, so its
// leaks carry no caller to match more narrowly.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfyaml.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // -1 keeps the input out of the corpus.
  if (!fileReferencesAreSafe(text)) return -1;

  sandbox::Config cfg = sandbox::defaults();
  if (!sandbox::Decode(text, cfg)) return 0;
  // A fixed "now" for the history window, so that an input always takes the same path.
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1'765'000'000)};
  (void)sandbox::validate(cfg, now);
  (void)sandbox::validateSettings(cfg);
  (void)sandbox::resolvedAccounts(cfg);
  return 0;
}
