#include "tests/e2e/forkpty_door.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace e2e {

termios ModesOf(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0) << std::strerror(errno);
  return t;
}

ForkptyDoor::~ForkptyDoor() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  if (master_ >= 0) ::close(master_);
}

::testing::AssertionResult ForkptyDoor::Start(const std::vector<std::string>& argv,
                                              const std::map<std::string, std::string>& env, termios& before) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe: " << std::strerror(errno);
  pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(126);
    const rlimit no_core{0, 0};  // an aborted door leaves no core file behind
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(go[0]);
  if (pid_ < 0) {
    ::close(go[1]);
    return ::testing::AssertionFailure() << "forkpty: " << std::strerror(errno);
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  before = ModesOf(master_);
  const bool told = ::write(go[1], "x", 1) == 1;
  ::close(go[1]);
  if (!told) return ::testing::AssertionFailure() << "the door never got its go-ahead";
  return ::testing::AssertionSuccess();
}

void ForkptyDoor::Signal(int sig) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

bool ForkptyDoor::Ended() {
  if (pid_ > 0 && !reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

ProcessResult ForkptyDoor::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ProcessResult result;
  result.started = pid_ > 0;
  if (!Ended()) {
    result.timed_out = true;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  return result;
}

}  // namespace e2e
