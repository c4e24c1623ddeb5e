/*
 * Starts a program with its standard output and error both written into one close-on-exec pipe,
 * and keeps a pidfd of the child so that a wait can block on the child's end and on the pipe
 * together. Everything read is appended to output_, which waitForLine scans line by line and wait
 * drains once the child has ended. status_ stays -1 until running or reap collects the exit, and
 * from then on signal and running leave the pid alone.
 */
#include "support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::test {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  int fds[2];
  // In the child, dup2 makes copies without close-on-exec, so standard output and error survive
  // execv while the original pipe ends close.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path to the program.
    execv(args[0], args.data());
    // _exit runs none of the copied test process's exit handlers; 127 tells a failed exec.
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once the child and whatever it started have
  // closed theirs.
  close(fds[1]);
  fd_ = fds[0];
  // Readable once the child ends, so waits need no polling loop; opened now, while the pid is
  // surely the child's.
  ended_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  // A throwing constructor runs no destructor, so the child is killed and reaped here and the read
  // end closed.
  if (ended_ < 0) {
    ::kill(pid_, SIGKILL);
    reap();
    close(fd_);
    throw std::runtime_error("pidfd_open failed");
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    reap();
  }
  if (fd_ >= 0) close(fd_);
  if (ended_ >= 0) close(ended_);
}

bool ChildProcess::readSome(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs);
  // A timeout (0) and a poll error (-1) both mean nothing yet, and the pipe stays open.
  if (ready <= 0) return true;  // nothing yet
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  // Zero means every writer closed the pipe; from then on fd_ is -1 and each call returns false at
  // once.
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    close(fd_);
    fd_ = -1;
    return false;
  }
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string ChildProcess::waitForLine(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t from = 0;
  for (;;) {
    // `from` keeps the start of the first unchecked line across rounds; a last line without '\n'
    // is not checked until its newline arrives.
    for (std::size_t end; (end = output_.find('\n', from)) != std::string::npos; from = end + 1) {
      const std::string line = output_.substr(from, end - from);
      if (line.find(text) != std::string::npos) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(static_cast<int>(left.count())))
      throw std::runtime_error("no line with \"" + std::string(text) + "\"; output:\n" + output_);
  }
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, sig);
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_ >= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // A child killed by SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      reap();
      return -1;
    }
    // ended_ wakes poll when the child ends; the pipe is polled too so that a child blocked on a
    // full pipe can go on.
    pollfd p[2] = {{ended_, POLLIN, 0}, {fd_, POLLIN, 0}};
    const int ready = poll(p, fd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready > 0 && fd_ >= 0 && p[1].revents) readSome(0);
  }
  // The rest of the output, without waiting on a pipe that a program it started may hold open.
  for (std::size_t before = output_.size() + 1; output_.size() != before;) {
    before = output_.size();
    if (!readSome(0)) break;
  }
  return status_;
}

void ChildProcess::reap() {
  int status = 0;
  // Retried only when a signal interrupts waitpid.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ostrel::test
