// A program started by a test: standard output and error read through one pipe, line by line,
// stopped by a signal and waited for. The process is killed if the test ends first.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace ostrel::test {

class ChildProcess {
 public:
  // Runs argv[0] with the given arguments; `env` entries are set on top of this environment.
  explicit ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first output line containing `text`, reading as far as needed; throws std::runtime_error
  // when the program ends or `timeout` passes first (with the output so far in the message).
  std::string waitForLine(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void signal(int sig);
  // Waits for the end and returns the exit code, or 128 + the signal that ended it, having read
  // the output. A program still running after `timeout` is killed, and -1 is returned.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool running();
  // Everything the program printed so far.
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  bool readSome(int timeoutMs);  // false at end of output
  void reap();                   // waits for the end, which must be near
  pid_t pid_ = -1;
  int fd_ = -1;
  int ended_ = -1;  // pidfd of the child: readable once it ended
  std::string output_;
  int status_ = -1;
};

}  // namespace ostrel::test
