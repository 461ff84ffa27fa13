// A program started as a BBS host starts a door on a terminal: forkpty
// with the default (cooked) settings, the slave its stdin, stdout, stderr
// and controlling terminal, the master the host's.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

// A terminal's modes now (failing the test when they cannot be read).
termios ModesOf(int fd);

// The child waits for the go-ahead, so the modes before are the pty's own.
class ForkptyDoor {
 public:
  ForkptyDoor() = default;
  ~ForkptyDoor();  // kills it if still running
  ForkptyDoor(const ForkptyDoor&) = delete;
  ForkptyDoor& operator=(const ForkptyDoor&) = delete;

  // Starts argv with exactly `env`; `before` gets the pty's modes as the
  // program found them.
  ::testing::AssertionResult Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                   termios& before);
  int master() const { return master_; }
  void Signal(int sig) const;
  bool Ended();
  // How it ended; killed at the time-out.
  ProcessResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

}  // namespace e2e
