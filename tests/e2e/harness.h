// End-to-end harness: host directories in a temp dir, the built programs run
// as processes, files read back as bytes, the screen dump parsed.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A built program in the build's bin directory.
std::string BinPath(std::string_view program);
// Fails naming the path looked at when the build has not made `program`.
::testing::AssertionResult ProgramBuilt(std::string_view program);

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// An absolute Linux path as the drive-less DOS path the doors map back.
std::string DosPath(std::string_view linux_path);
// Letters a-z to A-Z, every other byte unchanged (the doors' rule).
std::string UpperCase(std::string_view text);

struct ProcessResult {
  bool started = false;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  bool timed_out = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};  // start to end
  // For failure messages: how it ended and what it printed.
  std::string Describe() const;
};

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Changes to the inherited environment: a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  // Drop inherited SYSTEM and WQ_* first, so the caller's shell cannot
  // reconfigure the machine under test.
  bool clean_machine_env = true;
  std::chrono::milliseconds timeout{20000};
  // Standard input: this descriptor, or /dev/null when -1.
  int stdin_fd = -1;
  // Standard output: this descriptor, or collected into `out` when -1.
  int stdout_fd = -1;
};
// Runs to the end, or kills it at the time-out.
ProcessResult RunProcess(const ProcessOptions& options);

// A program left running while the test plays its other side (a caller on
// its line). Its output is collected by Wait; it is killed if never waited
// for.
class RunningProgram {
 public:
  // `keep_fds` stay open in the program under their own numbers; every
  // other descriptor of the test is expected to be close-on-exec.
  explicit RunningProgram(const ProcessOptions& options, const std::vector<int>& keep_fds = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Its stderr while it runs; what a test reads here is not in Wait's.
  int error_fd() const { return err_fd_; }
  // Sends it a signal, as a host would (nothing once it has been reaped).
  void Signal(int sig) const;
  // Has it ended? (Does not reap it.)
  bool Ended() const;
  // Until it ends and its output pipes close, or the time-out counted from
  // the start; then kills it.
  ProcessResult Wait();

 private:
  ProcessOptions options_;
  ProcessResult result_;
  int pid_ = -1;
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::steady_clock::time_point start_;
  bool waited_ = false;
};

std::optional<std::string> ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
// The names in a directory, sorted.
std::vector<std::string> ListDirectory(const std::string& path);

// Byte strings in failure messages: printable ASCII as is, the rest \xNN.
std::string Escaped(std::string_view bytes);
// Equal, or a failure naming the first differing offset and showing both.
::testing::AssertionResult BytesEqual(std::string_view expected, std::string_view actual);

// wqhost init DIR --node N FIELDS...
ProcessResult WqhostInit(const std::string& dir, int node, const std::vector<std::string>& fields);

// ---- Screen ---------------------------------------------------------------
// Code page 437 glyph of a byte as Unicode, as the sysop sees it.
char32_t Cp437Glyph(std::uint8_t byte);
std::string Utf8(std::u32string_view text);

// WQ_SCREEN_DUMP: ScreenRows rows of 80 characters, "--", then ScreenRows
// rows of 160 hex digits (the attribute of each cell).
struct ScreenDump {
  std::vector<std::u32string> text;           // [row - 1][col - 1]
  std::vector<std::vector<std::uint8_t>> attr;  // [row - 1][col - 1]
  int Rows() const { return static_cast<int>(text.size()); }
  std::string RowText(int row) const;  // UTF-8, for messages
};
// nullopt with the reason in `error` when the file is not a dump.
std::optional<ScreenDump> ParseScreenDump(std::string_view content, std::string* error);

// One expected cell: a CP437 character and its attribute.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
};
// Compares cells from (row, col) onwards with the dump; reports every
// differing cell of the row (up to a few) with expected and actual.
::testing::AssertionResult CellsMatch(const ScreenDump& dump, int row, int col, const std::vector<Cell>& cells);

// ---- A node of the host -------------------------------------------------
// A host directory with one node's records written by wqhost, and the door
// run against it headless.
class HostNode {
 public:
  explicit HostNode(int node = 1) : node_(node) {}
  ::testing::AssertionResult Init(const std::vector<std::string>& fields = {});

  int node() const { return node_; }
  const std::string& dir() const { return dir_.path(); }
  std::string ConfigPath() const;
  std::string DoorInfoPath() const;
  std::string CapturePath() const;
  std::string ScreenDumpPath() const { return screen_dir_.File("screen.txt"); }

  // The machine and host settings a door is run with here: SYSTEM, a
  // headless console with a screen dump, and a fixed start time of day.
  std::map<std::string, std::optional<std::string>> DoorEnvironment() const;
  // How the door is started: with the node number as its argument, unless
  // `args` is given; `env` adds to or overrides DoorEnvironment().
  ProcessOptions DoorOptions(std::string_view door, std::optional<std::vector<std::string>> args = std::nullopt,
                             const std::map<std::string, std::optional<std::string>>& env = {}) const;
  // Runs the door to its end as DoorOptions says.
  ProcessResult RunDoor(std::string_view door, std::optional<std::vector<std::string>> args = std::nullopt,
                        const std::map<std::string, std::optional<std::string>>& env = {}) const;
  // The dump the last run left; fails when there is none or it is malformed.
  ::testing::AssertionResult LoadScreen(ScreenDump& dump) const;

 private:
  int node_;
  TempDir dir_;
  TempDir screen_dir_;  // apart, so the host directory holds only the host's files
};

}  // namespace e2e
