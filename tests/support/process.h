#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sandbox::test {

// A child process with its standard error captured (and its standard output, when asked), for
// end-to-end tests. Every wait is bounded; the destructor kills a child that is still running.
class Process {
 public:
  struct Options {
    std::vector<std::string> args;                          // without the program
    std::map<std::string, std::optional<std::string>> env;  // set, or unset with nullopt
    std::string workingDir;                                 // empty: the test's own
    bool captureStdout = false;                             // else it goes to the test's
  };

  Process(const std::string& program, Options options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // True once standard error holds a line containing text.
  bool waitForLine(const std::string& text, std::chrono::milliseconds timeout);
  // The same for standard output, when it is captured.
  bool waitForStdoutLine(const std::string& text, std::chrono::milliseconds timeout);
  void signal(int sig);
  pid_t pid() const noexcept { return pid_; }
  // The exit status, or nullopt when the child is still running after the timeout (or was
  // ended by a signal, which tests treat as a failure).
  std::optional<int> wait(std::chrono::milliseconds timeout);

  // Standard error so far, split into lines without their time stamps.
  std::vector<std::string> messages();
  std::string stderrText();
  std::string stdoutText();

 private:
  // What one of the child's streams wrote so far; eof once it closed.
  struct Capture {
    std::string text;
    bool eof = false;
  };

  void readLoop(int fd, Capture& capture);
  bool waitForLineIn(const Capture& capture, const std::string& text,
                     std::chrono::milliseconds timeout);
  void joinReaders();

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::thread stdoutReader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Capture stderr_;
  Capture stdout_;
};

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file below the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace sandbox::test
