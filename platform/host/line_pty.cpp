#include "platform/host/line_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// How often a master with no slave open is looked at again: it reports
// POLLHUP all the time then, so it cannot simply be waited on.
constexpr int AbsentCheckMs = 10;

bool SlaveOpen(int master) {
  pollfd p{master, 0, 0};
  return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

int OpenSlave(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

// What the caller has not read yet sits in the slave's input queue, and
// closing the master throws it away. What was just written may still be
// on its way there (the kernel moves it in a work item); a poll of the
// slave finishes that first.
int UnreadBySlave(int slave) {
  pollfd p{slave, POLLIN, 0};
  ::poll(&p, 1, 0);
  int count = 0;
  return ::ioctl(slave, TIOCINQ, &count) == 0 ? count : 0;
}

class PtyEndpoint final : public LineEndpoint {
 public:
  PtyEndpoint(int master, std::string link, std::string slave)
      : master_(master), link_(std::move(link)), slave_(std::move(slave)) {}
  ~PtyEndpoint() override { Close(); }

  int ReadFd() const override { return up_ ? master_ : -1; }
  int WriteFd() const override { return up_ ? master_ : -1; }
  int CheckInterval() const override { return up_ || master_ < 0 ? -1 : AbsentCheckMs; }
  bool NeverBlocks() const override { return true; }  // the master is opened non-blocking

  ModemInputs Check() override {
    if (master_ < 0) return {};
    if (!up_) up_ = SlaveOpen(master_);
    return up_ ? ModemInputs{.dcd = true, .dsr = true, .cts = true, .ri = false} : ModemInputs{};
  }
  bool Undelivered() override {
    if (!up_) return false;
    const int slave = OpenSlave(slave_);
    if (slave < 0) return false;
    const bool unread = UnreadBySlave(slave) > 0;
    ::close(slave);
    return unread;
  }
  // The last slave closed (POLLHUP, EIO): until one opens again.
  void Lost(int) override { up_ = false; }
  void HangUp() override {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    up_ = false;
  }
  void Close() override {
    HangUp();
    // Only our own link: someone may have put something else there since.
    char target[4096];
    const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slave_) ::unlink(link_.c_str());
  }

 private:
  int master_;
  bool up_ = false;
  std::string link_, slave_;
};

}  // namespace

PtyLine::PtyLine(std::unique_ptr<LineEndpoint> endpoint, const LineOptions& options, std::string slave_path)
    : FdLine(std::move(endpoint), options), slave_path_(std::move(slave_path)) {}

std::unique_ptr<PtyLine> PtyLine::Open(const std::string& link, const LineOptions& options,
                                       bool wait_for_caller, const std::function<void()>& waiting) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) throw LineError{std::string("cannot open a pty: ") + std::strerror(errno)};
  auto fail = [&](const std::string& what) {
    const int error = errno;
    ::close(master);
    throw LineError{what + ": " + std::strerror(error)};
  };
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("cannot open a pty");
  char name[256];
  if (::ptsname_r(master, name, sizeof name) != 0) fail("cannot open a pty");
  const std::string slave = name;

  // Raw once, for every caller after: the slave keeps its modes while the
  // master is open. Closing it again makes the master report "no slave"
  // until the caller opens it.
  const int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) fail("cannot open " + slave);
  termios t;
  if (::tcgetattr(probe, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(probe, TCSANOW, &t);
  }
  ::close(probe);

  struct stat st;
  if (::lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      ::close(master);
      throw LineError{"'" + link + "' exists and is not a link"};
    }
    ::unlink(link.c_str());
  }
  if (::symlink(slave.c_str(), link.c_str()) != 0) fail("cannot link '" + link + "' to " + slave);

  if (wait_for_caller) {
    if (waiting) waiting();
    while (!SlaveOpen(master)) std::this_thread::sleep_for(std::chrono::milliseconds(AbsentCheckMs));
  }
  return std::make_unique<PtyLine>(std::make_unique<PtyEndpoint>(master, link, slave), options, slave);
}

void PtyLine::Flush(Nanos budget) {
  const Nanos deadline = RealNow() + budget;
  FdLine::Flush(budget);
  if (!FarEndConnected()) return;
  const int slave = OpenSlave(slave_path_);
  if (slave < 0) return;
  while (UnreadBySlave(slave) > 0 && RealNow() < deadline && FarEndConnected()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(slave);
}

}  // namespace platform
