// The sysop's real terminal: a door run in a detached tmux window of 80x25
// on a private tmux server, keys sent with send-keys, the drawn screen read
// back with capture-pane.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

bool TmuxAvailable();
#define E2E_REQUIRE_TMUX()                                          \
  do {                                                              \
    if (!::e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed"; \
  } while (0)

// The screen as drawn: 25 rows of text (UTF-8, trailing blanks dropped).
using TerminalRows = std::vector<std::string>;
std::string ShowRows(const TerminalRows& rows);

class TmuxTerminal {
 public:
  // With `alternate_screen`, the window switches screens as a terminal
  // emulator does; without, what a program draws there stays when it ends.
  explicit TmuxTerminal(bool alternate_screen = false);
  ~TmuxTerminal();  // ends the whole private server
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  // Runs argv in the window with exactly `env` (plus the window's TERM) and
  // with the caller's line opened first as descriptor `line_fd`, connected
  // to 127.0.0.1:`tcp_port` (so the door can be handed WQ_COM1=fd:N even
  // though tmux gives its windows no inherited descriptors); no line when
  // `line_fd` is negative. The window
  // stays after the program ends, showing its last screen.
  ::testing::AssertionResult Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                   int line_fd, int tcp_port);

  // Before Start: the program's stderr goes to this file instead of the
  // window.
  void SendStderrTo(std::string path) { stderr_path_ = std::move(path); }

  // Keys by tmux's names: "F1", "M-h", "PPage", "S-F1", "Enter", ...
  ::testing::AssertionResult SendKeys(const std::vector<std::string>& keys);
  // Text typed as it stands.
  ::testing::AssertionResult Type(std::string_view text);

  // With `history`, up to that many rows that scrolled off above come first
  // (tmux itself scrolls one off as it marks the window dead).
  TerminalRows Screen(int history = 0);
  // Polls the screen until `ready` holds for it, within the time-out.
  ::testing::AssertionResult WaitForScreen(const std::function<bool(const TerminalRows&)>& ready,
                                           std::string_view what, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Some row shows `text`.
  ::testing::AssertionResult WaitForText(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Polls until the terminal's bell has rung (since the start), within the
  // time-out.
  bool WaitForBell(std::chrono::milliseconds timeout);
  // Polls until the program in the window has ended; its exit status.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  ProcessResult Tmux(std::vector<std::string> args);

  std::string server_;
  std::string stderr_path_;
  TempDir dir_;
  bool started_ = false;
};

bool RowsContain(const TerminalRows& rows, std::string_view text);

}  // namespace e2e
