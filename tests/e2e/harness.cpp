#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/spawn/door_spawn.h"

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

std::string BinPath(std::string_view program) { return std::string(WQ_BIN_DIR) + "/" + std::string(program); }

::testing::AssertionResult ProgramBuilt(std::string_view program) {
  const std::string path = BinPath(program);
  if (::access(path.c_str(), X_OK) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << program << " is not built: no program at " << path;
}

TempDir::TempDir() {
  std::string pattern = "/tmp/wqe2e.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string DosPath(std::string_view linux_path) {
  std::string path(linux_path);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string ProcessResult::Describe() const {
  std::ostringstream text;
  if (!started) {
    text << "not started";
  } else if (timed_out) {
    text << "killed after the time-out";
  } else if (signal != 0) {
    text << "ended by signal " << signal << " (" << strsignal(signal) << ")";
  } else {
    text << "exit code " << exit_code;
  }
  text << "\n--- stdout ---\n" << Escaped(out) << "\n--- stderr ---\n" << Escaped(err);
  return text.str();
}

namespace {

std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(text.substr(0, eq));
    if (options.clean_machine_env && (key == "SYSTEM" || key.rfind("WQ_", 0) == 0)) continue;
    env[key] = std::string(text.substr(eq + 1));
  }
  for (const auto& [key, value] : options.env) {
    if (value) {
      env[key] = *value;
    } else {
      env.erase(key);
    }
  }
  std::vector<std::string> result;
  for (const auto& [key, value] : env) result.push_back(key + "=" + value);
  return result;
}

}  // namespace

ProcessResult RunProcess(const ProcessOptions& options) { return RunningProgram(options).Wait(); }

RunningProgram::RunningProgram(const ProcessOptions& options, const std::vector<int>& keep_fds)
    : options_(options), start_(std::chrono::steady_clock::now()) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  spawn::SpawnRequest request;
  request.argv = options.argv;
  request.env = ChildEnvironment(options);
  if (options.stdin_fd >= 0) request.in = spawn::StdStream::Descriptor(options.stdin_fd);
  request.out = spawn::StdStream::Descriptor(options.stdout_fd >= 0 ? options.stdout_fd : out_pipe[1]);
  request.err = spawn::StdStream::Descriptor(err_pipe[1]);
  request.keep_fds = keep_fds;
  const spawn::Spawned spawned = spawn::Spawn(request);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned.pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result_.err = "posix_spawn " + options.argv[0] + ": " + std::strerror(spawned.error);
    return;
  }
  pid_ = spawned.pid;
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  result_.started = true;
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void RunningProgram::Signal(int sig) const {
  if (pid_ > 0 && !waited_) ::kill(pid_, sig);
}

bool RunningProgram::Ended() const {
  if (pid_ <= 0 || waited_) return true;
  if (pidfd_ < 0) return false;
  pollfd exit_fd = {pidfd_, POLLIN, 0};
  return ::poll(&exit_fd, 1, 0) == 1;
}

ProcessResult RunningProgram::Wait() {
  if (pid_ <= 0 || waited_) return result_;
  waited_ = true;
  const auto deadline = start_ + options_.timeout;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&result_.out, &result_.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& entry : fds) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  // The pipes can close before the process ends; it gets the rest of the
  // time-out to do so.
  int status = 0;
  if (pidfd_ >= 0 && !result_.timed_out) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd exit_fd = {pidfd_, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&exit_fd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  result_.elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return result_;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Escaped(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte == '\n') {
      text += "\\n";
    } else if (byte == 27) {
      text += "\\e";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += "\\x";
      text += digits[byte >> 4];
      text += digits[byte & 15];
    }
  }
  return text;
}

::testing::AssertionResult BytesEqual(std::string_view expected, std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const std::size_t from = at > 24 ? at - 24 : 0;
  return ::testing::AssertionFailure()
         << "byte strings differ at offset " << at << " (expected " << expected.size() << " bytes, got "
         << actual.size() << ")\n  expected near there: \"" << Escaped(expected.substr(from, 64))
         << "\"\n  actual near there:   \"" << Escaped(actual.substr(std::min(from, actual.size()), 64))
         << "\"\n  expected: \"" << Escaped(expected) << "\"\n  actual:   \"" << Escaped(actual) << "\"";
}

ProcessResult WqhostInit(const std::string& dir, int node, const std::vector<std::string>& fields) {
  ProcessOptions options;
  options.argv = {BinPath("wqhost"), "init", dir, "--node", std::to_string(node)};
  options.argv.insert(options.argv.end(), fields.begin(), fields.end());
  return RunProcess(options);
}

// ---- Screen ---------------------------------------------------------------

namespace {

constexpr char32_t Cp437Table[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Decodes UTF-8; a malformed sequence is an error.
std::optional<std::u32string> DecodeUtf8(std::string_view text) {
  std::u32string result;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    if (extra < 0) return std::nullopt;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      if (i + static_cast<std::size_t>(k) >= text.size()) return std::nullopt;
      auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = code << 6 | (next & 0x3F);
    }
    result += code;
    i += 1 + static_cast<std::size_t>(extra);
  }
  return result;
}

std::string Hex(std::uint8_t value) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[value >> 4], digits[value & 15]};
}

}  // namespace

char32_t Cp437Glyph(std::uint8_t byte) { return Cp437Table[byte]; }

std::string Utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ScreenDump::RowText(int row) const {
  if (row < 1 || row > Rows()) return "(no row " + std::to_string(row) + ")";
  return Utf8(text[static_cast<std::size_t>(row - 1)]);
}

std::optional<ScreenDump> ParseScreenDump(std::string_view content, std::string* error) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    auto end = content.find('\n');
    lines.push_back(content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
  }
  auto separator = std::find(lines.begin(), lines.end(), std::string_view("--"));
  if (separator == lines.end()) {
    *error = "no \"--\" line";
    return std::nullopt;
  }
  const auto rows = static_cast<std::size_t>(separator - lines.begin());
  if (static_cast<std::size_t>(lines.end() - separator - 1) != rows) {
    *error = std::to_string(rows) + " text rows but " + std::to_string(lines.end() - separator - 1) +
             " attribute rows";
    return std::nullopt;
  }
  ScreenDump dump;
  for (std::size_t r = 0; r < rows; ++r) {
    auto text = DecodeUtf8(lines[r]);
    if (!text || text->size() != 80) {
      *error = "text row " + std::to_string(r + 1) + " is not 80 UTF-8 characters: \"" + std::string(lines[r]) + "\"";
      return std::nullopt;
    }
    dump.text.push_back(*text);
    std::string_view hex = lines[rows + 1 + r];
    if (hex.size() != 160 || hex.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) {
      *error = "attribute row " + std::to_string(r + 1) + " is not 160 upper-case hex digits: \"" +
               std::string(hex) + "\"";
      return std::nullopt;
    }
    std::vector<std::uint8_t> attrs;
    for (std::size_t c = 0; c < 80; ++c) {
      attrs.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(c * 2, 2)), nullptr, 16)));
    }
    dump.attr.push_back(attrs);
  }
  return dump;
}

::testing::AssertionResult CellsMatch(const ScreenDump& dump, int row, int col, const std::vector<Cell>& cells) {
  if (row < 1 || row > dump.Rows()) {
    return ::testing::AssertionFailure() << "row " << row << " is not on a screen of " << dump.Rows() << " rows";
  }
  if (col < 1 || col - 1 + static_cast<int>(cells.size()) > 80) {
    return ::testing::AssertionFailure() << cells.size() << " cells from column " << col << " pass column 80";
  }
  std::ostringstream differences;
  int count = 0;
  std::u32string expected_text;
  std::string expected_attrs, actual_attrs;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto c = static_cast<std::size_t>(col - 1) + i;
    const char32_t want = Cp437Glyph(cells[i].ch);
    const char32_t got = dump.text[static_cast<std::size_t>(row - 1)][c];
    const std::uint8_t want_attr = cells[i].attr;
    const std::uint8_t got_attr = dump.attr[static_cast<std::size_t>(row - 1)][c];
    expected_text += want;
    expected_attrs += Hex(want_attr);
    actual_attrs += Hex(got_attr);
    if (want != got || want_attr != got_attr) {
      if (++count <= 6) {
        differences << "\n  column " << c + 1 << ": expected '" << Utf8(std::u32string(1, want)) << "' attr "
                    << Hex(want_attr) << ", got '" << Utf8(std::u32string(1, got)) << "' attr " << Hex(got_attr);
      }
    }
  }
  if (count == 0) return ::testing::AssertionSuccess();
  const std::u32string& actual_row = dump.text[static_cast<std::size_t>(row - 1)];
  return ::testing::AssertionFailure()
         << count << " cells differ on row " << row << " from column " << col << differences.str()
         << "\n  expected text:  \"" << Utf8(expected_text) << "\"\n  actual text:    \""
         << Utf8(actual_row.substr(static_cast<std::size_t>(col - 1), cells.size())) << "\"\n  expected attrs: "
         << expected_attrs << "\n  actual attrs:   " << actual_attrs;
}

// ---- HostNode -------------------------------------------------------------

::testing::AssertionResult HostNode::Init(const std::vector<std::string>& fields) {
  if (auto built = ProgramBuilt("wqhost"); !built) return built;
  // A local node unless the fields say otherwise: most runs have no caller.
  std::vector<std::string> local_first = {"LocalMode=1"};
  local_first.insert(local_first.end(), fields.begin(), fields.end());
  ProcessResult init = WqhostInit(dir(), node_, local_first);
  if (init.exit_code != 0) return ::testing::AssertionFailure() << "wqhost init failed: " << init.Describe();
  return ::testing::AssertionSuccess();
}

std::string HostNode::ConfigPath() const { return dir_.File("CONFIG." + std::to_string(node_)); }
std::string HostNode::DoorInfoPath() const { return dir_.File("WQDOOR." + std::to_string(node_)); }
std::string HostNode::CapturePath() const { return dir_.File("WQCAP" + std::to_string(node_) + ".CAP"); }

std::map<std::string, std::optional<std::string>> HostNode::DoorEnvironment() const {
  return {
      {"SYSTEM", DosPath(dir())},
      {"WQ_CONSOLE", "none"},
      {"WQ_SCREEN_DUMP", ScreenDumpPath()},
      {"WQ_TIME", "12:00:00"},
  };
}

ProcessOptions HostNode::DoorOptions(std::string_view door, std::optional<std::vector<std::string>> args,
                                     const std::map<std::string, std::optional<std::string>>& env) const {
  std::error_code ec;
  fs::remove(ScreenDumpPath(), ec);
  ProcessOptions options;
  options.argv = {BinPath(door)};
  if (args) {
    options.argv.insert(options.argv.end(), args->begin(), args->end());
  } else {
    options.argv.push_back(std::to_string(node_));
  }
  options.env = DoorEnvironment();
  for (const auto& [key, value] : env) options.env[key] = value;
  return options;
}

ProcessResult HostNode::RunDoor(std::string_view door, std::optional<std::vector<std::string>> args,
                                const std::map<std::string, std::optional<std::string>>& env) const {
  return RunProcess(DoorOptions(door, std::move(args), env));
}

::testing::AssertionResult HostNode::LoadScreen(ScreenDump& dump) const {
  auto content = ReadFile(ScreenDumpPath());
  if (!content) return ::testing::AssertionFailure() << "no screen dump at " << ScreenDumpPath();
  std::string error;
  auto parsed = ParseScreenDump(*content, &error);
  if (!parsed) return ::testing::AssertionFailure() << "bad screen dump: " << error;
  dump = std::move(*parsed);
  return ::testing::AssertionSuccess();
}

}  // namespace e2e
