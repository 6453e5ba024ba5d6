/*
 * Starts a program with fork and execve and drains its piped output on background threads, so that
 * a chatty child does not block on a full pipe. Each reader appends to its own Capture under a
 * shared mutex and notifies one condition variable, on which the line waits sleep. The child is
 * reaped once, by wait or by the destructor, and the readers are joined after that. TempDir
 * supplies scratch directories for such runs.
 */
#include "support/process.h"

#include "support/stderr_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace sandbox::test {

Process::Process(const std::string& program, Options options) {
  int pipeFds[2];
  // O_CLOEXEC keeps the original pipe ends out of the executed program; the copies dup2 makes in
  // the child lack the flag and survive execve.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  int outFds[2] = {-1, -1};
  if (options.captureStdout && ::pipe2(outFds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Only the first '=' splits, so "A=1=2" becomes the name A with the value "1=2".
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  // Everything the child needs is prepared before fork: the child only calls async-safe code.
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  // These pointers lead into the strings of envStrings, which must not change from here until
  // execve; the same holds for argv and argStrings.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Only the calling thread exists in the child, so a lock another thread held at this moment,
  // such as the allocator's, would stay locked there.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    if (outFds[1] >= 0) ::dup2(outFds[1], STDOUT_FILENO);
    // A failed chdir and a failed execve both end as status 127, as in a shell. _exit skips exit
    // handlers and the flushing of stdio buffers copied from the test.
    if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent's write end is closed by now; while it was open, the reader could not see end of
  // file.
  reader_ = std::thread([this, fd = pipeFds[0]] { readLoop(fd, stderr_); });
  if (outFds[1] >= 0) {
    ::close(outFds[1]);
    stdoutReader_ = std::thread([this, fd = outFds[0]] { readLoop(fd, stdout_); });
  }
}

Process::~Process() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be killed or waited for here.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
  joinReaders();
}

void Process::joinReaders() {
  if (reader_.joinable()) reader_.join();
  if (stdoutReader_.joinable()) stdoutReader_.join();
}

void Process::readLoop(int fd, Capture& capture) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Locked only after read returns, so a silent child does not keep waiters and stderrText out.
    const std::lock_guard lock(mutex_);
    if (n <= 0) {
      capture.eof = true;
      changed_.notify_all();
      break;
    }
    capture.text.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
}

bool Process::waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  return waitForLineIn(stderr_, text, timeout);
}

bool Process::waitForStdoutLine(const std::string& text, std::chrono::milliseconds timeout) {
  return waitForLineIn(stdout_, text, timeout);
}

bool Process::waitForLineIn(const Capture& capture, const std::string& text,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool found = false;
  changed_.wait_for(lock, timeout, [&] {
    // Each wake-up scans the text from its start, and only finished lines count: in "ready\nlis"
    // just "ready" is searched, while "lis" waits for its newline.
    for (std::size_t start = 0; !found && start < capture.text.size();) {
      const std::size_t end = capture.text.find('\n', start);
      if (end == std::string::npos) break;
      found = capture.text.substr(start, end - start).find(text) != std::string::npos;
      start = end + 1;
    }
    // End of file ends the wait early, as no further line can come. A stream that is not captured
    // has no reader to set eof, so its wait lasts the whole timeout.
    return found || capture.eof;
  });
  return found;
}

void Process::signal(int sig) {
  ::kill(pid_, sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    // waitpid has no timeout of its own, so it is polled; even a zero timeout checks once.
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Death by a signal is reported as 128 plus its number: SIGTERM, 15, gives 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The readers finish at end of file, so the captured text is complete when the status is
  // returned.
  joinReaders();
  return status_;
}

std::string Process::stderrText() {
  const std::lock_guard lock(mutex_);
  return stderr_.text;
}

std::string Process::stdoutText() {
  const std::lock_guard lock(mutex_);
  return stdout_.text;
}

std::vector<std::string> Process::messages() {
  return logMessages(stderrText());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sandbox-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
  return file.string();
}

}  // namespace sandbox::test
