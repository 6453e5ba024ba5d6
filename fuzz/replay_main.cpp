// Runs a fuzz target once on each file named on the command line, and on every file of each
// directory named there (sorted, README files and dot files left out), so that a build without
// libFuzzer can replay a corpus and the crash inputs kept as regressions. A path that does not
// exist or cannot be read fails the run; a target that breaks an invariant aborts it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool isInput(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  return entry.is_regular_file() && !name.starts_with('.') && !name.starts_with("README");
}

// The files an argument stands for; false when it names nothing readable.
bool collect(const fs::path& path, std::vector<fs::path>& files) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    files.push_back(path);
    return true;
  }
  if (!fs::is_directory(path, ec)) return false;
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(path, ec)) {
    if (isInput(entry)) found.push_back(entry.path());
  }
  if (ec) return false;
  std::ranges::sort(found);
  files.insert(files.end(), found.begin(), found.end());
  return true;
}

bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // Like libFuzzer, the target gets a buffer of exactly the input's size.
  const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], files)) {
      std::fprintf(stderr, "replay: %s: no such file or directory\n", argv[i]);
      return 1;
    }
  }
  for (const fs::path& file : files) {
    if (!replay(file)) {
      std::fprintf(stderr, "replay: %s: cannot be read\n", file.c_str());
      return 1;
    }
  }
  std::printf("replay: %zu inputs, none failed\n", files.size());
  return 0;
}
