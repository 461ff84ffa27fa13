#include "tests/e2e/caller_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tools/spawn/door_spawn.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

// ---- CallerEnd --------------------------------------------------------------

CallerEnd::CallerEnd() {
  // Both ends close on exec: only the door, through DoorProcess, gets its end.
  spawn::SocketPair pair;
  if (!pair.ok()) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return;
  }
  caller_fd_ = std::exchange(pair.caller, -1);
  door_fd_ = std::exchange(pair.door, -1);
}

CallerEnd::CallerEnd(Listening) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 1) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "listening socket: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
}

CallerEnd::~CallerEnd() {
  for (int fd : {caller_fd_, door_fd_, listen_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void CallerEnd::CloseDoorEnd() {
  if (door_fd_ >= 0) ::close(door_fd_);
  door_fd_ = -1;
}

::testing::AssertionResult CallerEnd::Accept(std::chrono::milliseconds timeout) {
  pollfd entry{listen_fd_, POLLIN, 0};
  const auto until = Clock::now() + timeout;
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, MillisecondsUntil(until));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return ::testing::AssertionFailure() << "no connection from the door within " << timeout.count() << " ms";
  caller_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (caller_fd_ < 0) return ::testing::AssertionFailure() << "accept: " << std::strerror(errno);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CallerEnd::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(caller_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ::testing::AssertionFailure() << "caller cannot send: " << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::testing::AssertionSuccess();
}

void CallerEnd::HangUp() {
  if (caller_fd_ >= 0) ::close(caller_fd_);
  caller_fd_ = -1;
  closed_ = true;
}

bool CallerEnd::ReadSome(Clock::time_point until) {
  if (closed_ || caller_fd_ < 0) return false;
  pollfd entry{caller_fd_, POLLIN, 0};
  int ready = ::poll(&entry, 1, MillisecondsUntil(until));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[4096];
  ssize_t n = ::read(caller_fd_, buffer, sizeof buffer);
  if (n > 0) {
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  closed_ = true;  // the door's end is gone (or broken)
  return false;
}

void CallerEnd::ReadAtLeast(std::size_t bytes, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (received_.size() < bytes && !closed_ && Clock::now() < until) ReadSome(until);
}

bool CallerEnd::ReadToEnd(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (!closed_ && Clock::now() < until) ReadSome(until);
  return closed_;
}

void CallerEnd::ReadFor(std::chrono::milliseconds quiet) {
  const auto until = Clock::now() + quiet;
  while (!closed_ && Clock::now() < until) ReadSome(until);
}

::testing::AssertionResult CallerEnd::Expect(std::string_view expected, std::chrono::milliseconds timeout) {
  ReadAtLeast(expected.size(), timeout);
  return BytesEqual(expected, received_);
}

// ---- DoorProcess ------------------------------------------------------------

DoorProcess::~DoorProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

::testing::AssertionResult DoorProcess::Start(const std::vector<std::string>& argv,
                                              const std::map<std::string, std::string>& env, int keep_fd) {
  spawn::SpawnRequest request;
  request.argv = argv;
  request.env = spawn::EnvironmentEntries(env);
  request.out = spawn::StdStream::OutputFile(output_dir_.File("stdout"));
  request.err = spawn::StdStream::OutputFile(output_dir_.File("stderr"));
  if (keep_fd >= 0) request.keep_fds = {keep_fd};
  const spawn::Spawned spawned = spawn::Spawn(request);
  if (spawned.pid < 0) {
    return ::testing::AssertionFailure() << "posix_spawn " << argv[0] << ": " << std::strerror(spawned.error);
  }
  pid_ = spawned.pid;
  result_.started = true;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  return ::testing::AssertionSuccess();
}

bool DoorProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  pollfd entry{pidfd_, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

ProcessResult DoorProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || reaped_) return result_;
  pollfd entry{pidfd_, POLLIN, 0};
  const auto until = Clock::now() + timeout;
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, MillisecondsUntil(until));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    result_.timed_out = true;
    ::kill(pid_, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  result_.out = ReadFile(output_dir_.File("stdout")).value_or("");
  result_.err = ReadFile(output_dir_.File("stderr")).value_or("");
  return result_;
}

std::string DoorProcess::Stderr() const { return ReadFile(output_dir_.File("stderr")).value_or(""); }

std::map<std::string, std::string> DoorLineEnvironment(const HostNode& node, const std::string& com1) {
  std::map<std::string, std::string> env;
  for (const auto& [key, value] : node.DoorEnvironment()) {
    if (value) env[key] = *value;
  }
  env["WQ_COM1"] = com1;
  env["PATH"] = "/usr/bin:/bin";
  return env;
}

// ---- CallerModel ------------------------------------------------------------

CallerModel& CallerModel::Write(const DoorText& text) {
  const std::size_t before = kit_.Sent().size();
  kit_.Print(text);
  sent_ += kit_.Sent().substr(before);
  // The kit counts what it printed, not the colour codes.
  std::string_view t = text.text;
  printed_ = text.line_end ? 2 : 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '@' && i + 3 < t.size() && (t[i + 1] == 'X' || t[i + 1] == 'x')) {
      i += 3;
    } else {
      ++printed_;
    }
  }
  return *this;
}

CallerModel& CallerModel::Write(const std::vector<DoorText>& texts) {
  for (const DoorText& text : texts) Write(text);
  return *this;
}

CallerModel& CallerModel::SetAnsi(bool ansi) {
  kit_ = KitModel(ansi, 1);
  return *this;
}

CallerModel& CallerModel::Raw(std::string_view bytes) {
  for (char c : bytes) sent_ += c == '\b' ? std::string("\b \b") : std::string(1, c);
  return *this;
}

CallerModel& CallerModel::Erase(int count) {
  for (int i = 0; i < count; ++i) Raw("\b \b");
  return *this;
}

CallerModel& CallerModel::PausePrompt() { return Write(DoorText{std::string(PausePromptText), false}); }

// ---- PausedWisdom -----------------------------------------------------------

CallerModel PausedWisdom::UpToPrompt(bool ansi) const {
  const std::vector<DoorText> texts = WisdomBannerUpToQuote(before);
  CallerModel model(ansi);
  model.Write(texts[0]).Write(texts[1]).Write(texts[2]);  // header, "Remember ", the name up to the pause
  model.PausePrompt();
  return model;
}

void PausedWisdom::Rest(CallerModel& model, const std::string& received) const {
  const std::vector<DoorText> head = WisdomBannerUpToQuote(Name());
  model.Write(DoorText{after, false}).Write(head[3]);
  CallerModel probe = model;
  probe.Write(head[4]);
  const std::string quote = received.size() > probe.Sent().size()
                                ? received.substr(probe.Sent().size(), WisdomTextWidth)
                                : std::string(WisdomTextWidth, '?');
  const std::vector<DoorText> banner = WisdomBanner(Name(), quote);
  model.Write(std::vector<DoorText>(banner.begin() + 4, banner.end()));
}

// ---- PausedSession ----------------------------------------------------------

::testing::AssertionResult PausedSession::Start(const Options& options) {
  std::vector<std::string> fields = {"UserName=" + wisdom_.before + "\\x01" + wisdom_.after, "LocalMode=0", "ComPort=1",
                                     "Emulation=ANS", "SecondsLeft=" + std::to_string(SecondsLeft)};
  fields.insert(fields.end(), options.fields.begin(), options.fields.end());
  if (auto init = node_.Init(fields); !init) return init;
  original_record_ = ReadFile(node_.DoorInfoPath()).value_or("");
  terminal_ = options.terminal;

  const std::vector<std::string> argv = {BinPath("thistlewhimsey"), std::to_string(node_.node())};
  std::map<std::string, std::string> env;
  if (terminal_ != nullptr) {
    constexpr int LineFd = 5;
    line_.emplace(CallerEnd::Listening{});
    env = DoorLineEnvironment(node_, "fd:" + std::to_string(LineFd));
    env["WQ_CONSOLE"] = "tty";
  } else {
    line_.emplace();
    env = DoorLineEnvironment(node_, "fd:" + std::to_string(line_->DoorFd()));
  }
  if (!options.keys.empty()) {
    WriteFile(node_.ScreenDumpPath() + ".keys", options.keys);
    env["WQ_KEYS"] = node_.ScreenDumpPath() + ".keys";
  }
  for (const auto& [key, value] : options.env) env[key] = value;

  if (terminal_ != nullptr) {
    if (auto started = terminal_->Start(argv, env, 5, line_->Port()); !started) return started;
    if (auto accepted = line_->Accept(10s); !accepted) return accepted << "\n" << ShowRows(terminal_->Screen());
  } else {
    if (auto started = door_.Start(argv, env, line_->DoorFd()); !started) return started;
    line_->CloseDoorEnd();
  }

  model_ = wisdom_.UpToPrompt();
  line_->ReadAtLeast(model_.Sent().size(), 10s);
  if (line_->Received().size() < model_.Sent().size()) {
    WaitForExit(line_->Closed() ? 5s : 0ms);  // so Describe can tell how it ended
    return ::testing::AssertionFailure() << "the door never reached the pause prompt\n"
                                         << BytesEqual(model_.Sent(), line_->Received()).message() << "\n"
                                         << Describe();
  }
  // A scripted sysop may have ended the pause already: only the start is
  // checked here.
  return BytesEqual(model_.Sent(), std::string_view(line_->Received()).substr(0, model_.Sent().size()))
         << "\n(what the caller got up to the pause prompt)";
}

::testing::AssertionResult PausedSession::FinishesTheBanner() {
  const bool closed = line_->ReadToEnd(10s);
  wisdom_.Rest(model_, line_->Received());
  if (!closed) {
    return ::testing::AssertionFailure() << "the line is still open 10 s after the pause\n"
                                         << BytesEqual(model_.Sent(), line_->Received()).message();
  }
  return BytesEqual(model_.Sent(), line_->Received());
}

std::optional<int> PausedSession::WaitForExit(std::chrono::milliseconds timeout) {
  if (terminal_ != nullptr) return terminal_->WaitForExit(timeout);
  if (!result_) result_ = door_.Wait(timeout);
  if (result_->timed_out || !result_->started || result_->signal != 0) return std::nullopt;
  return result_->exit_code;
}

std::string PausedSession::Describe() {
  if (terminal_ != nullptr) return "the sysop's screen:\n" + ShowRows(terminal_->Screen());
  if (!result_) result_ = door_.Wait(0ms);
  return result_->Describe();
}

std::optional<doorkit::DoorInfoImage> ReadDoorInfo(const HostNode& node) {
  auto bytes = ReadFile(node.DoorInfoPath());
  if (!bytes || bytes->size() != doorkit::door_info::Size) return std::nullopt;
  doorkit::DoorInfoImage image;
  std::copy(bytes->begin(), bytes->end(), image.bytes.begin());
  return image;
}

}  // namespace e2e
