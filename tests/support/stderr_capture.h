#pragma once

#include <string>
#include <vector>

namespace sandbox::test {

// Sends everything written to standard error into a temporary file while the object lives,
// so that a test can read the log lines of the code it calls.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const;
  // The lines written so far, without their time stamps.
  std::vector<std::string> messages() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

// Splits log output into lines and removes the "YYYY/MM/DD HH:MM:SS " stamp of each.
std::vector<std::string> logMessages(const std::string& text);

}  // namespace sandbox::test
