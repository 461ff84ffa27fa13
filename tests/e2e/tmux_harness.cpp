#include "tests/e2e/tmux_harness.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

constexpr const char* TmuxPath = "/usr/bin/tmux";
constexpr const char* Window = "door";

// Single quotes for the shell, with embedded quotes closed and reopened.
std::string ShellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool TmuxAvailable() { return ::access(TmuxPath, X_OK) == 0; }

std::string ShowRows(const TerminalRows& rows) {
  std::ostringstream out;
  for (std::size_t i = 0; i < rows.size(); ++i) out << (i + 1 < 10 ? " " : "") << i + 1 << "|" << rows[i] << "\n";
  return out.str();
}

bool RowsContain(const TerminalRows& rows, std::string_view text) {
  for (const std::string& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

TmuxTerminal::TmuxTerminal(bool alternate_screen) {
  static std::atomic<int> count{0};
  server_ = "wqe2e-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
  // No status line (the window is the whole 80x25); a window that stays
  // after its program ends, for its exit status, and that keeps the last
  // screen the program drew (unless it has an alternate screen to leave).
  WriteFile(dir_.File("tmux.conf"), std::string("set -g status off\n"
                                                "set -g remain-on-exit on\n") +
                                        (alternate_screen ? "" : "set -g alternate-screen off\n") +
                                        "set -g default-terminal tmux-256color\n");
}

TmuxTerminal::~TmuxTerminal() {
  if (!started_) return;
  Tmux({"kill-server"});
  // The server leaves its socket behind; it is ours alone.
  const char* tmpdir = std::getenv("TMUX_TMPDIR");
  const std::string socket = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tmux-" +
                             std::to_string(::getuid()) + "/" + server_;
  ::unlink(socket.c_str());
}

ProcessResult TmuxTerminal::Tmux(std::vector<std::string> args) {
  ProcessOptions options;
  options.argv = {TmuxPath, "-L", server_, "-f", dir_.File("tmux.conf")};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env["LC_ALL"] = "C.UTF-8";
  options.env["TMUX"] = std::nullopt;  // also when the tests themselves run inside tmux
  options.timeout = std::chrono::seconds(5);
  return RunProcess(options);
}

::testing::AssertionResult TmuxTerminal::Start(const std::vector<std::string>& argv,
                                               const std::map<std::string, std::string>& env, int line_fd,
                                               int tcp_port) {
  // The shell waits for the program and writes down its exit status: tmux
  // itself may see the window's terminal close well before it reaps the
  // program. (The shell's copy of the line closes when it ends, just after.)
  std::string script = "#!/bin/bash\n";
  if (line_fd >= 0) {
    script += "exec " + std::to_string(line_fd) + "<>/dev/tcp/127.0.0.1/" + std::to_string(tcp_port) + " || exit 97\n";
  }
  script += "env -i TERM=\"$TERM\"";
  for (const auto& [key, value] : env) script += " " + ShellQuoted(key + "=" + value);
  for (const std::string& arg : argv) script += " " + ShellQuoted(arg);
  if (!stderr_path_.empty()) script += " 2>" + ShellQuoted(stderr_path_);
  script += "\n";
  script += "echo $? > " + ShellQuoted(dir_.File("status.new")) + " && mv " + ShellQuoted(dir_.File("status.new")) +
            " " + ShellQuoted(dir_.File("status")) + "\n";
  WriteFile(dir_.File("run.sh"), script);
  ProcessResult run = Tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", Window, "/bin/bash " + dir_.File("run.sh")});
  started_ = true;
  if (run.exit_code != 0) return ::testing::AssertionFailure() << "tmux new-session: " << run.Describe();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TmuxTerminal::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", Window};
  args.insert(args.end(), keys.begin(), keys.end());
  ProcessResult run = Tmux(args);
  if (run.exit_code != 0) return ::testing::AssertionFailure() << "tmux send-keys: " << run.Describe();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TmuxTerminal::Type(std::string_view text) {
  ProcessResult run = Tmux({"send-keys", "-t", Window, "-l", std::string(text)});
  if (run.exit_code != 0) return ::testing::AssertionFailure() << "tmux send-keys -l: " << run.Describe();
  return ::testing::AssertionSuccess();
}

TerminalRows TmuxTerminal::Screen(int history) {
  ProcessResult run = Tmux({"capture-pane", "-p", "-t", Window, "-S", std::to_string(-history)});
  TerminalRows rows;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

::testing::AssertionResult TmuxTerminal::WaitForScreen(const std::function<bool(const TerminalRows&)>& ready,
                                                       std::string_view what, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  TerminalRows rows;
  do {
    rows = Screen();
    if (ready(rows)) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return ::testing::AssertionFailure() << "the sysop's screen never showed " << what << " within " << timeout.count()
                                       << " ms; it shows:\n"
                                       << ShowRows(rows);
}

::testing::AssertionResult TmuxTerminal::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitForScreen([&](const TerminalRows& rows) { return RowsContain(rows, text); },
                       "\"" + std::string(text) + "\"", timeout);
}

bool TmuxTerminal::WaitForBell(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    // A detached session marks its window for every bell it sees.
    if (Tmux({"display-message", "-p", "-t", Window, "#{window_bell_flag}"}).out == "1\n") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::optional<int> TmuxTerminal::WaitForExit(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    if (auto status = ReadFile(dir_.File("status"))) return std::stoi(*status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

}  // namespace e2e
