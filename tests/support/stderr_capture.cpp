/*
 * Redirects descriptor 2 itself, so stdio, streams and raw writes are caught alike, and keeps a
 * duplicate of the old descriptor for the destructor to put back. The log is flushed before each
 * switch and each read, so that its lines land on the right side.
 */
#include "support/stderr_capture.h"

#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "base/log.h"

namespace sandbox::test {
namespace {

// Sanitizer reports keep going to the real standard error, so that a crash inside a capture
// is not lost with the captured text.
void reportSanitizerFindingsTo(int fd) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
#else
  (void)fd;
#endif
}

}  // namespace

StderrCapture::StderrCapture() {
  // Lines logged before the capture stay out of it.
  flushLog();
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("stderr capture: no temporary file");
  // The duplicate keeps the temporary file alive after fclose; its storage goes away with the last
  // descriptor.
  file_ = ::dup(::fileno(file));
  std::fclose(file);
  saved_ = ::dup(STDERR_FILENO);
  if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
    throw std::runtime_error("stderr capture: cannot redirect standard error");
  }
  reportSanitizerFindingsTo(saved_);
}

StderrCapture::~StderrCapture() {
  // Flushed while the redirection still stands, or late lines would reach the real standard error.
  flushLog();
  reportSanitizerFindingsTo(STDERR_FILENO);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::close(file_);
}

std::string StderrCapture::text() const {
  flushLog();
  std::string out;
  char buffer[4096];
  for (off_t offset = 0;;) {
    // Duplicated descriptors share one file position, so a plain read with a seek would move the
    // place where standard error writes next; pread leaves it alone.
    const ssize_t n = ::pread(file_, buffer, sizeof buffer, offset);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

std::vector<std::string> StderrCapture::messages() const {
  return logMessages(text());
}

std::vector<std::string> logMessages(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts: "a\nb" gives two lines, and "a\n" gives one.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // "YYYY/MM/DD HH:MM:SS " is 20 characters.
    if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') {
      line = line.substr(20);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace sandbox::test
