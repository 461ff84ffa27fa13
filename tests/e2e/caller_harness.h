// The caller's side of an end-to-end run: a real socket whose far end is the
// door's COM port, the door running in the background meanwhile, and a model
// of the exact bytes the caller should receive.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/records.h"
#include "tests/e2e/door_texts.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/tmux_harness.h"

namespace e2e {

using namespace std::chrono_literals;

// The caller's end of the line. Either a socket pair, whose other end the
// door inherits (WQ_COM1=fd:N), or a listening TCP socket on the loopback
// that the door's side connects to.
class CallerEnd {
 public:
  // A socket pair; DoorFd() is the door's end, for DoorProcess to pass on.
  CallerEnd();
  // A listening socket on 127.0.0.1; Accept() takes the door's connection.
  struct Listening {};
  explicit CallerEnd(Listening);
  ~CallerEnd();
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  int DoorFd() const { return door_fd_; }
  // The parent's copy of the door's end, once the door has it.
  void CloseDoorEnd();
  int Port() const { return port_; }
  ::testing::AssertionResult Accept(std::chrono::milliseconds timeout);

  ::testing::AssertionResult Send(std::string_view bytes);
  // The caller hangs up.
  void HangUp();

  // Reads until `received` holds at least `bytes` bytes, or the door's end
  // closes, or the time-out.
  void ReadAtLeast(std::size_t bytes, std::chrono::milliseconds timeout);
  // Reads until the door's end closes (true) or the time-out (false).
  bool ReadToEnd(std::chrono::milliseconds timeout);
  // Reads whatever comes within `quiet` of real time.
  void ReadFor(std::chrono::milliseconds quiet);
  // Reads until `expected` has come in whole, then compares: the bytes
  // received so far must be exactly `expected`.
  ::testing::AssertionResult Expect(std::string_view expected, std::chrono::milliseconds timeout = 10s);

  const std::string& Received() const { return received_; }
  bool Closed() const { return closed_; }

 private:
  // One poll and read; false when nothing came before `until`.
  bool ReadSome(std::chrono::steady_clock::time_point until);

  int caller_fd_ = -1;
  int door_fd_ = -1;
  int listen_fd_ = -1;
  int port_ = 0;
  bool closed_ = false;
  std::string received_;
};

// A door run in the background, its output kept in files.
class DoorProcess {
 public:
  DoorProcess() = default;
  ~DoorProcess();  // kills it if still running
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  // Starts argv with exactly `env` as its environment; `keep_fd` (if not
  // negative) is passed on to the child under its own number.
  ::testing::AssertionResult Start(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env, int keep_fd);
  bool Running();
  // Waits for the end (killing it at the time-out) and collects the output.
  ProcessResult Wait(std::chrono::milliseconds timeout = 10s);
  // The output so far, while it runs.
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  TempDir output_dir_;
  ProcessResult result_;
  bool reaped_ = false;
};

// The environment of a door on `node` with its COM1 line set to `com1`:
// the node's machine settings plus PATH, nothing else inherited.
std::map<std::string, std::string> DoorLineEnvironment(const HostNode& node, const std::string& com1);

// The kit's caller stream, built as the kit builds it: texts through
// DoorWrite (colour codes as the KitModel turns them), raw sends with their
// backspace expansion, and EraseChars.
class CallerModel {
 public:
  explicit CallerModel(bool ansi = true) : kit_(ansi, 1) {}
  // The sysop flipped the emulation: colour codes from here on as `ansi`
  // says. (The kit's remembered background starts afresh; enough for a
  // flip from ANSI to plain text.)
  CallerModel& SetAnsi(bool ansi);
  // A DoorWrite (or DoorWriteLn) of mark-up without a pause byte.
  CallerModel& Write(const DoorText& text);
  CallerModel& Write(const std::vector<DoorText>& texts);
  // SendRaw / AnsiWrite: the bytes as given, each backspace as BS SP BS.
  CallerModel& Raw(std::string_view bytes);
  // EraseChars(count): BS SP BS SP BS SP BS for each character.
  CallerModel& Erase(int count);
  // The printed count of the last Write: its characters without codes.
  int PrintedCount() const { return printed_; }
  // The prompt, then its erasure once the pause ends (of the last text
  // printed by then, as the kit counts it).
  CallerModel& PausePrompt();
  CallerModel& EndPause() { return Erase(printed_); }

  const std::string& Sent() const { return sent_; }

 private:
  KitModel kit_;
  std::string sent_;
  int printed_ = 0;
};

// The pause prompt's mark-up and its length without codes.
inline constexpr std::string_view PausePromptText = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";
inline constexpr int PausePromptLength = 27;

// The wisdom door greeting a caller whose name carries the pause byte:
// `before` and `after` are the name's parts around it. The one-liner is
// whichever this run picked, read off what the caller got.
struct PausedWisdom {
  std::string before = "Pau";
  std::string after = "se";
  std::string Name() const { return before + "\x01" + after; }
  // The banner up to and including the prompt.
  CallerModel UpToPrompt(bool ansi = true) const;
  // The banner's rest after the pause has ended, with the one-liner that
  // `received` shows at its place.
  void Rest(CallerModel& model, const std::string& received) const;
};

// The wisdom door on a node whose caller's name carries the pause byte, the
// caller on a real socket, run until it waits at the pause prompt. Headless
// (a socket pair, sysop keys from a WQ_KEYS script) or with the sysop's
// terminal in tmux (a loopback TCP connection handed to the door as a
// descriptor).
class PausedSession {
 public:
  struct Options {
    std::vector<std::string> fields = {};         // added to the node's own
    std::string keys = {};                        // WQ_KEYS script; empty: none
    std::map<std::string, std::string> env = {};  // added to the door's machine settings
    TmuxTerminal* terminal = nullptr;            // the sysop's terminal, or headless
  };
  static constexpr int SecondsLeft = 3630;
  // How long a run may take, in the record's seconds.
  static constexpr int MaxSecondsTaken = 8;

  PausedSession() = default;
  // Starts the door and reads what the caller gets up to the prompt, which
  // must be exactly the banner so far and the prompt (more may have come
  // already when a key script ends the pause).
  ::testing::AssertionResult Start(const Options& options);

  // After the pause has ended: the caller gets the rest of the banner, then
  // the line closes; all of it exactly as `model()` has it with the rest.
  ::testing::AssertionResult FinishesTheBanner();
  // Waits for the door to end; its exit code (nullopt: it did not end).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);
  // For failure messages: how the door ended and what it printed.
  std::string Describe();

  HostNode& node() { return node_; }
  CallerEnd& line() { return *line_; }
  CallerModel& model() { return model_; }
  const PausedWisdom& wisdom() const { return wisdom_; }
  const std::string& original_record() const { return original_record_; }

 private:
  HostNode node_;
  std::optional<CallerEnd> line_;
  DoorProcess door_;
  TmuxTerminal* terminal_ = nullptr;
  PausedWisdom wisdom_;
  CallerModel model_;
  std::string original_record_;
  std::optional<ProcessResult> result_;
};

// The node's door information record as it is on disk now.
std::optional<doorkit::DoorInfoImage> ReadDoorInfo(const HostNode& node);

}  // namespace e2e
