/*
 * Wraps POSIX file calls so that a failure comes back as a Result naming the step, the path and
 * the reason. No state is kept between calls. Where cleanup follows a failed step, its errno is
 * saved first, since close and unlink can change it.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace sandbox {

std::string systemErrorText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + systemErrorText(errno));
  std::string content;
  // The size is only a hint for the reservation: the loop below reads until end of file, so a file
  // that grows or reports size 0 is still read on.
  if (struct stat info{}; ::fstat(fd, &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail("read " + path + ": " + systemErrorText(err));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<void> makeDirectories(const std::string& path, unsigned mode) {
  // Every prefix that ends before a slash, then the whole path.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    // For /a/b this tries /a, then /a/b. EEXIST passes even when the name is a plain file, which
    // the stat below catches; an empty path makes nothing and fails there too.
    if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return fail("mkdir " + prefix + ": " + systemErrorText(errno));
    }
    if (end == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return fail("mkdir " + path + ": " + systemErrorText(errno));
  if (!S_ISDIR(info.st_mode)) return fail("mkdir " + path + ": " + systemErrorText(ENOTDIR));
  return {};
}

Result<void> writeFileAtomically(const std::string& path, std::string_view content, unsigned mode) {
  // One temporary name per process: no two live writers share it, and a file left behind by a
  // process that died is simply overwritten.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("open " + temporary + ": " + systemErrorText(errno));
  std::string_view failedStep;
  int err = 0;
  while (!content.empty() && failedStep.empty()) {
    // A write may take only part of the content, so the part taken is dropped from the front and
    // the loop goes on with the rest.
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n >= 0) {
      content.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      failedStep = "write";
      err = errno;
    }
  }
  // Synced before the rename, so that the path does not come to name a file whose data has yet to
  // reach the disk.
  if (failedStep.empty() && ::fsync(fd) != 0) {
    failedStep = "sync";
    err = errno;
  }
  // Closed even after a failed step, but the first error is the one reported.
  if (::close(fd) != 0 && failedStep.empty()) {
    failedStep = "close";
    err = errno;
  }
  if (!failedStep.empty()) {
    ::unlink(temporary.c_str());
    return fail(std::string(failedStep) + " " + temporary + ": " + systemErrorText(err));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temporary.c_str());
    return fail("rename " + temporary + " " + path + ": " + systemErrorText(err));
  }
  return {};
}

}  // namespace sandbox
