/*
 * Runs `wqhost serve` as a child program for a test and plays its callers over TCP. The server is
 * watched only through its log file: ServeRun reads the whole log again for every query, and its
 * waits poll it. Ready has to run before the port members hold anything, since it takes the ports
 * from the "listening" lines. A TcpCaller owns one socket and gathers what its reads return in
 * got_. The free functions build an rlogin opening and decode values from door records and log
 * lines.
 */
#include "tests/e2e/serve_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the number after the last colon, so "[::1]:4000" gives 4000; a line without a colon gives
// 0. No field after the address may hold a colon.
int PortOf(const std::string& line) {
  const std::size_t colon = line.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

// A word that starts with a letter matches where a field of the line
// starts, so "start" is the event and not part of a door's path that happens
// to hold it; one that starts with punctuation (",utf8") matches anywhere.
bool HoldsWord(const std::string& line, const std::string& word) {
  const bool anywhere = word.empty() || !std::isalpha(static_cast<unsigned char>(word.front()));
  // A hit inside a path is passed over and the search goes on one character later. Only the word's
  // start is checked, so "end" would also match a field "ending".
  for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
    if (anywhere || at == 0 || line[at - 1] == ' ') return true;
  }
  return false;
}

}  // namespace

ServeRun::ServeRun(const std::vector<std::string>& options, std::string_view door,
                   std::optional<std::vector<std::string>> listeners, const std::vector<std::string>& prefix)
    : log_path_(files_.File("serve.log")) {
  ProcessOptions run;
  // The prefix goes first, so a wrapper such as prlimit is what starts and wqhost becomes its
  // argument.
  run.argv = prefix;
  run.argv.push_back(BinPath("wqhost"));
  run.argv.push_back("serve");
  // Port 0 lets the system pick a free port, so runs side by side don't collide. An empty
  // `listeners` list replaces this default with no listener at all.
  const std::vector<std::string> both = {"--listen", "127.0.0.1:0", "--rlogin", "127.0.0.1:0"};
  for (const std::string& word : listeners.value_or(both)) run.argv.push_back(word);
  for (const std::string& word : {std::string("--system"), system_.path(), std::string("--log"), log_path_}) {
    run.argv.push_back(word);
  }
  run.argv.insert(run.argv.end(), options.begin(), options.end());
  run.argv.push_back("--");
  // `door` must not be empty, as front() needs a character.
  run.argv.push_back(door.front() == '/' ? std::string(door) : BinPath(door));
  run.timeout = std::chrono::seconds(90);
  run.env["WQ_TIME"] = "12:00:00";
  program_.emplace(run);
}

std::string ServeRun::RecordPath(int node) const { return system_.File("WQDOOR." + std::to_string(node)); }

// A log that can't be read counts as empty, so waiting may begin before the server has created it.
std::string ServeRun::Log() const { return ReadFile(log_path_).value_or(""); }

std::vector<std::string> ServeRun::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(Log());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ServeRun::LogLinesWith(const std::vector<std::string>& words) const {
  std::vector<std::string> found;
  for (const std::string& line : LogLines()) {
    // All words must be on the same line, in any order.
    if (std::all_of(words.begin(), words.end(), [&line](const std::string& w) { return HoldsWord(line, w); })) {
      found.push_back(line);
    }
  }
  return found;
}

::testing::AssertionResult ServeRun::WaitForLog(const std::vector<std::string>& words, std::size_t count,
                                                std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  // `count` covers the whole log since the start. To wait for new lines, add the number already
  // there, as in `ended + 2`.
  while (LogLinesWith(words).size() < count) {
    if (Clock::now() >= deadline || program_->Ended()) {
      std::string wanted;
      for (const std::string& word : words) wanted += " '" + word + "'";
      return ::testing::AssertionFailure() << "expected " << count << " log lines with" << wanted << "; the log:\n"
                                           << Log();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ServeRun::Ready() {
  if (!program_->started()) return ::testing::AssertionFailure() << "wqhost serve did not start";
  if (auto ready = WaitForLog({"listening"}); !ready) return ready;
  for (const std::string& line : LogLinesWith({"listening"})) {
    // The first listener of each protocol wins: with two telnet addresses, telnet_port_ keeps the
    // first one's port.
    if (line.find("protocol=telnet") != std::string::npos && telnet_port_ == 0) telnet_port_ = PortOf(line);
    if (line.find("protocol=rlogin") != std::string::npos && rlogin_port_ == 0) rlogin_port_ = PortOf(line);
    if (line.find("protocol=web") != std::string::npos && web_port_ == 0) web_port_ = PortOf(line);
  }
  return ::testing::AssertionSuccess();
}

TcpCaller::TcpCaller(int port, const char* from, const char* to) {
  const bool v6 = std::string_view(to).find(':') != std::string_view::npos;
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (v6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, to, &address->sin6_addr);
    size = sizeof *address;
  } else {
    // The source port stays 0 for the system to choose; only the address is fixed, so the server
    // sees the caller come from `from`. IPv6 callers ignore `from`.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, to, &address->sin_addr);
    size = sizeof *address;
  }
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    // A constructor can't use ASSERT_, which returns, so the failure is recorded and the caller
    // stays at fd_ -1, where both reads return false.
    ADD_FAILURE() << "cannot connect to port " << port << ": " << std::strerror(errno);
    Close();
  }
}

TcpCaller::~TcpCaller() { Close(); }

void TcpCaller::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Keeps the destructor from closing a descriptor number that has since been reused.
  fd_ = -1;
}

void TcpCaller::Send(std::string_view bytes) { WriteAll(fd_, bytes); }

bool TcpCaller::ReadUntil(std::string_view text, std::chrono::milliseconds limit) {
  // The qualifier is needed because the member's name hides the free function.
  return fd_ >= 0 && e2e::ReadUntil(fd_, text, limit, got_);
}

bool TcpCaller::ReadToClose(std::chrono::milliseconds limit) {
  bool closed = false;
  // Bytes that came before the limit are kept even if the line never closed.
  if (fd_ >= 0) got_ += ReadUntilClosed(fd_, limit, &closed);
  return closed;
}

std::string RloginStart(std::string_view client_user, std::string_view server_user, std::string_view terminal) {
  // With "u", "Ann" and "vt100/9600" the result is 1 + 2 + 4 + 11 = 18 bytes, each field ending in
  // its NUL.
  std::string bytes(1, '\0');
  for (std::string_view field : {client_user, server_user, terminal}) {
    bytes += field;
    bytes += '\0';
  }
  return bytes;
}

std::int32_t RecordInt32(std::string_view record, std::size_t offset) {
  if (record.size() < offset + 4) return -1;
  std::uint32_t value = 0;
  // Lowest byte first in the record: 2E 0E 00 00 gives 0E2Eh, 3630. The unsigned casts keep bytes
  // above 7Fh from spreading their sign. A stored -1 looks the same as a record too short.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(record[offset + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(value);
}

std::string RecordString(std::string_view record, std::size_t offset, std::size_t capacity) {
  if (record.size() <= offset) return {};
  // The length byte is capped at the field's capacity: 200 in a field of 30 yields at most 30
  // characters, fewer if the record ends first.
  const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(record[offset]), capacity);
  return std::string(record.substr(offset + 1, length));
}

long LogNumber(std::string_view line, std::string_view key) {
  // The leading blank keeps "id" from matching inside "pid=7", but also means a key at the very
  // start of a line is not found.
  const std::string marker = " " + std::string(key) + "=";
  const std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return -1;
  return std::atol(std::string(line.substr(at + marker.size())).c_str());
}

}  // namespace e2e
