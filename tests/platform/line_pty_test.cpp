// pty:LINK lines with real ptys: the link, carrier while a slave is open,
// raw bytes both ways, DTR drop as a hang-up, and the flush that waits for
// the caller to read; and tty lines, with a pty's slave standing in for the
// serial device.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "line_test_support.h"
#include "platform/host/com_lines.h"
#include "platform/host/line_inherited.h"
#include "platform/host/line_pty.h"
#include "platform/host/line_tty.h"
#include "platform/host/setting_error.h"

namespace platform {
namespace {

using namespace linetest;
namespace fs = std::filesystem;

class PtyLineTest : public LineFixture {
 protected:
  void SetUp() override {
    LineFixture::SetUp();
    char pattern[] = "/tmp/wq-pty-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    dir_ = pattern;
    link_ = dir_ + "/modem";
  }
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    ResetComLines();
    LineFixture::TearDown();
    fs::remove_all(dir_);
  }
  PtyLine& Open(const LineOptions& options = {}) { return Attach(PtyLine::Open(link_, options, false)); }
  // The caller dials in: opens the link.
  void Dial() {
    slave_ = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0) << "cannot open " << link_;
  }
  void HangUpCaller() {
    ::close(slave_);
    slave_ = -1;
  }

  std::string dir_, link_;
  int slave_ = -1;
};

TEST_F(PtyLineTest, CarrierFollowsTheCallerOpeningTheSlave) {
  PtyLine& line = Open();
  EXPECT_EQ(line.slave_path(), fs::read_symlink(link_).string());
  EXPECT_EQ(0, In(UartMsr) & MsrDcd) << "no caller yet";

  Dial();
  std::uint8_t deltas = 0;
  ASSERT_TRUE(WaitForMsr(MsrDcd | MsrDsr | MsrCts, MsrDcd | MsrDsr | MsrCts, &deltas));
  EXPECT_EQ(MsrDeltaDcd, deltas & MsrDeltaDcd);

  // Raw both ways: no CR/LF translation, no echo.
  ASSERT_TRUE(Send("a\r\nb\n\xC9"));
  EXPECT_EQ(Shown("a\r\nb\n\xC9"), Shown(ReadFor(slave_, 6)));
  WriteAll(slave_, "x\r\x03\x7F");
  EXPECT_EQ(Shown("x\r\x03\x7F"), Shown(Receive(4)));

  HangUpCaller();
  ASSERT_TRUE(WaitForMsr(MsrDcd, 0, &deltas)) << "carrier stayed up after the caller closed";
  EXPECT_EQ(MsrDeltaDcd, deltas & MsrDeltaDcd);

  Dial();  // the next call on the same line
  ASSERT_TRUE(WaitForMsr(MsrDcd, MsrDcd));
  ASSERT_TRUE(Send("again"));
  EXPECT_EQ("again", ReadFor(slave_, 5));
}

TEST_F(PtyLineTest, DtrDropHangsUpTheCaller) {
  PtyLine& line = Open();
  Dial();
  ASSERT_TRUE(WaitForMsr(MsrDcd, MsrDcd));
  Out(UartMcr, 0x01);  // RTS down: only recorded, a pty has no wire for it
  EXPECT_TRUE(line.dtr());
  EXPECT_FALSE(line.rts());
  ASSERT_TRUE(Send("ok"));
  EXPECT_EQ("ok", ReadFor(slave_, 2));

  // The hang-up comes behind the goodbye, though the caller reads it only
  // afterwards: closing the master would throw away what the slave holds.
  const std::string goodbye(300, 'g');
  ASSERT_TRUE(Send(goodbye));
  Out(UartMcr, 0x00);
  EXPECT_FALSE(line.dtr());
  std::this_thread::sleep_for(100ms);  // time for a hang-up that would not wait
  EXPECT_EQ(goodbye, ReadFor(slave_, goodbye.size() + 1));
  EXPECT_TRUE(SeesHangUp(slave_)) << "the caller's slave did not see the hang-up";
  EXPECT_TRUE(WaitForMsr(MsrDcd, 0));
}

TEST_F(PtyLineTest, LinkIsReplacedWhenStaleAndRemovedAtClose) {
  ASSERT_EQ(0, ::symlink("/dev/pts/no-such-pty", link_.c_str()));  // left by a crashed run
  PtyLine& line = Open();
  EXPECT_EQ(line.slave_path(), fs::read_symlink(link_).string());
  line.Close();
  EXPECT_FALSE(fs::is_symlink(link_));

  const std::string file = dir_ + "/file";
  std::ofstream{file} << "not a link";
  try {
    PtyLine::Open(file, {}, false);
    ADD_FAILURE() << "a file that is not a link was replaced";
  } catch (const LineError& e) {
    EXPECT_EQ("'" + file + "' exists and is not a link", e.message);
  }
  EXPECT_TRUE(fs::is_regular_file(file));
}

// Closing the master throws away what the caller has not read yet, so the
// flush waits for the caller.
TEST_F(PtyLineTest, FlushWaitsUntilTheCallerHasRead) {
  PtyLine& line = Open();
  Dial();
  ASSERT_TRUE(WaitForMsr(MsrDcd, MsrDcd));
  const std::string banner(2000, '*');
  for (char c : banner) ASSERT_TRUE(line.Transmit(static_cast<std::uint8_t>(c)));

  // Not read yet: the flush waits for the caller, up to its budget.
  auto start = Clock::now();
  line.Flush(300'000'000);
  EXPECT_GE(Clock::now() - start, 250ms) << "the flush did not wait for the caller to read";
  EXPECT_LT(Clock::now() - start, 2s);

  std::string got;
  std::thread caller([&] { got = ReadFor(slave_, banner.size()); });
  start = Clock::now();
  line.Flush(5 * NanosPerSecond);
  EXPECT_LT(Clock::now() - start, 2s) << "the flush went on after the caller had read";
  line.Close();
  caller.join();
  EXPECT_EQ(banner.size(), got.size());
}

// Start-up waits for the caller: the door checks the carrier at once.
TEST_F(PtyLineTest, SettingWaitsForTheCallerToDialIn) {
  std::thread caller([&] {
    while (!fs::is_symlink(link_)) std::this_thread::sleep_for(1ms);
    Dial();
  });
  InstallComLines({ParseComSetting(1, "pty:" + link_)});
  caller.join();
  EXPECT_EQ(MsrDcd, In(UartMsr) & MsrDcd);
  ASSERT_TRUE(Send("welcome"));
  EXPECT_EQ("welcome", ReadFor(slave_, 7));
  FlushComLines(NanosPerSecond);
  EXPECT_FALSE(fs::is_symlink(link_)) << "the link outlived the line";
}

// ---- tty:/dev/NAME, on a pty's slave ----------------------------------

class TtyLineTest : public LineFixture {
 protected:
  void SetUp() override {
    LineFixture::SetUp();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(0, ::grantpt(master_));
    ASSERT_EQ(0, ::unlockpt(master_));
    device_ = ::ptsname(master_);
  }
  void TearDown() override {
    LineFixture::TearDown();
    if (master_ >= 0) ::close(master_);
  }
  termios DeviceModes() const {
    termios t{};
    const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::tcgetattr(fd, &t);
    ::close(fd);
    return t;
  }
  void Program(int divisor, int lcr) {
    Out(UartLcr, 0x80 | lcr);
    Out(UartRbrThr, divisor & 0xFF);
    Out(UartIer, divisor >> 8);
    Out(UartLcr, lcr);
  }

  int master_ = -1;
  std::string device_;
};

// A pty keeps only the speed of what is set (it forces CS8, no parity);
// the frame is checked on the termios the device is given.
TEST_F(TtyLineTest, DeviceIsRawAndTakesTheProgrammedSpeed) {
  FdLine& line = Attach(OpenTtyLine(device_, {}));
  termios t = DeviceModes();
  EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(0u, t.c_oflag & OPOST);
  EXPECT_NE(0u, t.c_cflag & CLOCAL);
  EXPECT_EQ(0u, t.c_cflag & HUPCL);
  for (const auto& [divisor, speed] : {std::pair<int, speed_t>{48, B2400}, {12, B9600}, {1, B115200}}) {
    SCOPED_TRACE("divisor " + std::to_string(divisor));
    Program(divisor, 0x03);
    EXPECT_TRUE(WaitFor([&] {
      t = DeviceModes();
      return ::cfgetospeed(&t) == speed && ::cfgetispeed(&t) == speed;
    })) << "speed not set";
  }
  EXPECT_EQ(1u, line.format().divisor);
}

TEST(TtyFormatTest, FrameFromDivisorAndLcr) {
  struct Case {
    LineFormat format;
    speed_t speed;
    tcflag_t frame;  // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
  };
  const Case cases[] = {
      {{.divisor = 48}, B2400, CS8},
      {{.divisor = 12, .data_bits = 7, .parity = Parity::Even}, B9600, CS7 | PARENB},
      {{.divisor = 1, .parity = Parity::Odd}, B115200, CS8 | PARENB | PARODD},
      {{.divisor = 384, .stop_half_bits = 4}, B300, CS8 | CSTOPB},
      {{.divisor = 3, .parity = Parity::Mark}, B38400, CS8 | PARENB | PARODD | CMSPAR},
      {{.divisor = 3, .parity = Parity::Space}, B38400, CS8 | PARENB | CMSPAR},
      {{.divisor = 2, .data_bits = 5, .stop_half_bits = 3}, B57600, CS5 | CSTOPB},
      {{.divisor = 96, .data_bits = 6}, B1200, CS6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("divisor " + std::to_string(c.format.divisor) + ", " + std::to_string(c.format.data_bits) +
                 " data bits");
    termios t{};
    t.c_cflag = CS8 | PARENB | CSTOPB | CREAD | CLOCAL;  // what was there before
    ApplyLineFormat(c.format, t);
    EXPECT_EQ(c.speed, ::cfgetospeed(&t));
    EXPECT_EQ(c.speed, ::cfgetispeed(&t));
    EXPECT_EQ(c.frame, t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB));
    EXPECT_EQ(tcflag_t{CREAD | CLOCAL}, t.c_cflag & (CREAD | CLOCAL));
  }
}

TEST_F(TtyLineTest, DeviceWithoutModemLinesHasCarrierWhileDtrIsUp) {
  Attach(OpenTtyLine(device_, {.utf8 = true}));
  EXPECT_EQ(MsrDcd | MsrDsr | MsrCts, In(UartMsr) & 0xF0);
  ASSERT_TRUE(Send("\xC9"));
  EXPECT_EQ(Shown("\u2554"), Shown(ReadFor(master_, 3)));
  WriteAll(master_, "\u00E9");
  EXPECT_EQ(Shown("\x82"), Shown(Receive(1)));

  Out(UartMcr, 0x02);  // DTR down: hung up
  EXPECT_TRUE(WaitForMsr(MsrDcd, 0));
  Out(UartMcr, 0x03);
  EXPECT_TRUE(WaitForMsr(MsrDcd, MsrDcd));
}

TEST_F(TtyLineTest, InheritedTtyKeepsTheHostsSpeed) {
  const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B19200);
  ::tcsetattr(fd, TCSANOW, &t);
  Attach(OpenFdLine(fd, {}));
  ::close(fd);
  Program(48, 0x03);
  EXPECT_EQ(MsrDcd, In(UartMsr) & MsrDcd);
  ASSERT_TRUE(Send("hi"));
  EXPECT_EQ("hi", ReadFor(master_, 2));
  t = DeviceModes();
  EXPECT_EQ(B19200, ::cfgetospeed(&t)) << "the host's speed was changed";

  ::close(master_);  // the far side goes away
  master_ = -1;
  EXPECT_TRUE(WaitForMsr(MsrDcd, 0));
}

TEST(TtySpeedTest, NearestStandardSpeed) {
  const struct {
    std::uint32_t divisor;
    int speed;
  } cases[] = {{1, 115200}, {2, 57600}, {3, 38400}, {6, 19200}, {7, 19200}, {12, 9600},
               {48, 2400}, {64, 1800}, {96, 1200}, {384, 300}, {1047, 110}, {65536, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE("divisor " + std::to_string(c.divisor));
    EXPECT_EQ(c.speed, NearestStandardSpeed(115200.0 / c.divisor));
  }
}

}  // namespace
}  // namespace platform
