// A program run as a child with its standard output and error captured, for tests
// that drive the real binaries.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vornel::test {

class ChildProcess {
 public:
  // Starts argv[0] with the given arguments; standard input is /dev/null. Throws
  // std::system_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();  // kills a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int stdoutFd() const { return outFd_; }
  int stderrFd() const { return errFd_; }

  // Reads whatever the pipes hold now, without waiting.
  void Collect();
  // True once the child has ended (reaps it).
  bool Exited();
  // Waits for the end, collecting output; the exit code, or nullopt when the time ran
  // out (the child is then killed) or it died from a signal.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  void Signal(int signal) const;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  std::vector<std::string> OutLines() const;
  std::vector<std::string> ErrLines() const;
  // The signal that ended the child, or 0.
  int termSignal() const { return termSignal_; }

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  bool exited_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
};

std::vector<std::string> SplitLines(const std::string& text);

}  // namespace vornel::test
