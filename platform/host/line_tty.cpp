#include "platform/host/line_tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/line_raw_terminal.h"

namespace platform {
namespace {

constexpr int ModemCheckMs = 10;

struct Speed {
  int bps;
  speed_t code;
};
constexpr Speed Speeds[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},    {150, B150},
                            {200, B200},     {300, B300},     {600, B600},     {1200, B1200},  {1800, B1800},
                            {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
                            {57600, B57600}, {115200, B115200}};

// How far apart two speeds are as a ratio (1 or more), since the standard
// speeds are spaced by factors.
double RatioApart(double a, double b) { return a > b ? a / b : b / a; }

const Speed& Nearest(double bps) {
  const Speed* best = &Speeds[0];
  for (const Speed& s : Speeds) {
    if (RatioApart(s.bps, bps) < RatioApart(best->bps, bps)) best = &s;
  }
  return *best;
}

class TtyEndpoint final : public LineEndpoint {
 public:
  TtyEndpoint(int fd, bool configure) : fd_(fd), configure_(configure), raw_(fd) {
    int bits;
    modemless_ = ::ioctl(fd_, TIOCMGET, &bits) != 0;
  }
  ~TtyEndpoint() override { Close(); }

  int ReadFd() const override { return gone_ ? -1 : fd_; }
  int WriteFd() const override { return gone_ ? -1 : fd_; }
  bool WireWithoutCarrier() const override { return true; }
  int CheckInterval() const override { return modemless_ || gone_ ? -1 : ModemCheckMs; }

  ModemInputs Check() override {
    if (gone_) return {};
    if (!modemless_) {
      int bits = 0;
      if (::ioctl(fd_, TIOCMGET, &bits) == 0) {
        return {.dcd = (bits & TIOCM_CAR) != 0,
                .dsr = (bits & TIOCM_DSR) != 0,
                .cts = (bits & TIOCM_CTS) != 0,
                .ri = (bits & TIOCM_RNG) != 0};
      }
      if (errno != ENOTTY && errno != EINVAL) return {};
      modemless_ = true;
    }
    return dtr_ ? ModemInputs{.dcd = true, .dsr = true, .cts = true, .ri = false} : ModemInputs{};
  }

  // On a raw tty end of file or EIO means the device went away.
  void Lost(int) override { gone_ = true; }

  void HangUp() override { SetModemControl(false, rts_); }

  void SetModemControl(bool dtr, bool rts) override {
    dtr_ = dtr;
    rts_ = rts;
    if (modemless_ || gone_) return;
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (set) ::ioctl(fd_, TIOCMBIS, &set);
    if (clear) ::ioctl(fd_, TIOCMBIC, &clear);
  }

  void SetBreak(bool on) override {
    if (!gone_) ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
  }

  void SetFormat(const LineFormat& format) override {
    termios t;
    if (!configure_ || gone_ || ::tcgetattr(fd_, &t) != 0) return;
    ApplyLineFormat(format, t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }

  void Close() override {
    raw_.Restore();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    gone_ = true;
  }

 private:
  int fd_;
  const bool configure_;
  bool modemless_ = false;
  bool gone_ = false;
  bool dtr_ = true, rts_ = true;  // as the device was opened
  RawLineTerminal raw_;
};

}  // namespace

int NearestStandardSpeed(double bits_per_second) { return Nearest(bits_per_second).bps; }

void ApplyLineFormat(const LineFormat& format, termios& t) {
  const speed_t speed = Nearest(format.BitsPerSecond()).code;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= Sizes[format.data_bits - 5];
  switch (format.parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  // CSTOPB is 2 stop bits, or 1.5 at 5 data bits, as on the UART.
  if (format.stop_half_bits > 2) t.c_cflag |= CSTOPB;
}

std::unique_ptr<LineEndpoint> InheritedTtyEndpoint(int fd) { return std::make_unique<TtyEndpoint>(fd, false); }

std::unique_ptr<FdLine> OpenTtyLine(const std::string& path, const LineOptions& options) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw LineError{"cannot open " + path + ": " + std::strerror(errno)};
  termios t;
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    throw LineError{path + " is not a serial device"};
  }
  // Raw from here; closing it, also on the error below, puts the modes back.
  auto endpoint = std::make_unique<TtyEndpoint>(fd, true);
  ::tcgetattr(fd, &t);
  t.c_cflag |= CLOCAL | CREAD;       // the carrier is ours to watch; keep reading without it
  t.c_cflag &= ~(HUPCL | CRTSCTS);   // DTR up even if killed; CTS is the driver's business
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    const int error = errno;
    throw LineError{"cannot set up " + path + ": " + std::strerror(error)};
  }
  return std::make_unique<FdLine>(std::move(endpoint), options);
}

}  // namespace platform
