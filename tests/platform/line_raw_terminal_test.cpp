// Lines on a terminal: a cooked pty's slave is raw while a line has it and
// gets exactly its modes back, at close and at once from a signal handler;
// a tty that a line and the sysop's screen share is put back by whichever
// lets go last.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "line_test_support.h"
#include "platform/host/line_inherited.h"
#include "platform/host/line_raw_terminal.h"
#include "platform/host/line_tty.h"
#include "platform/host/terminal_restore.h"
#include "tests/support/terminal_modes.h"

namespace platform {
namespace {

using namespace linetest;
using testsupport::CookedParts;
using testsupport::TerminalModesDifference;

// A pty with the kernel's default modes, as a host opens one.
struct CookedPty {
  CookedPty() {
    EXPECT_EQ(0, ::openpty(&master, &slave, name, nullptr, nullptr));
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    original = Modes();
    EXPECT_NE("", CookedParts(original)) << "not cooked to begin with";
  }
  ~CookedPty() {
    ::close(slave);
    ::close(master);
  }
  termios Modes() const {
    termios t{};
    ::tcgetattr(master, &t);
    return t;
  }
  // What the tty changed since it was made; empty when nothing.
  std::string Changed() const { return TerminalModesDifference(original, Modes()); }
  // Bytes waiting on the master now: the tty writes an echo before the
  // reader gets the input, and a poll moves what is on its way in.
  std::string Waiting() const {
    std::string got;
    char buffer[4096];
    for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN); p.revents = 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master = -1, slave = -1;
  char name[64] = {};
  termios original{};
};

struct Opener {
  const char* test_name;
  std::function<std::unique_ptr<FdLine>(const CookedPty&)> open;
};

const Opener Openers[] = {
    {"InheritedDescriptor", [](const CookedPty& pty) { return OpenFdLine(pty.slave, {}); }},
    {"DeviceByName", [](const CookedPty& pty) { return OpenTtyLine(pty.name, {}); }},
};

class LineOnCookedPty : public LineFixture, public ::testing::WithParamInterface<Opener> {};

TEST_P(LineOnCookedPty, TakesEveryByteAsItComesAndPutsTheModesBackAtClose) {
  CookedPty pty;
  FdLine& line = Attach(GetParam().open(pty));
  EXPECT_EQ("", CookedParts(pty.Modes()));

  // CR, Ctrl-C, Ctrl-Z, DEL, XON, XOFF and an 8-bit byte, with no Enter after them.
  const std::string keys = "\r\x03\x1A\x7F\x11\x13\xE9";
  WriteAll(pty.master, keys);
  EXPECT_EQ(Shown(keys), Shown(Receive(keys.size())));
  EXPECT_EQ("", Shown(pty.Waiting())) << "echoed";
  ASSERT_TRUE(Send("a\nb\r\n"));
  EXPECT_EQ(Shown("a\nb\r\n"), Shown(ReadFor(pty.master, 5)));

  line.Close();
  EXPECT_EQ("", pty.Changed());
}

INSTANTIATE_TEST_SUITE_P(Opened, LineOnCookedPty, ::testing::ValuesIn(Openers),
                         [](const ::testing::TestParamInfo<Opener>& info) { return std::string(info.param.test_name); });

TEST(HeldTerminalModes, ASharedTtyIsPutBackByItsLastHolder) {
  for (const bool line_first : {true, false}) {
    SCOPED_TRACE(line_first ? "the line lets go first" : "the sysop's screen lets go first");
    CookedPty pty;
    const int screen = ::open(pty.name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screen, 0);
    RawLineTerminal line(pty.slave);
    InstallTerminalRestore(screen);
    termios curses = pty.Modes();  // what ncurses would set
    curses.c_oflag |= OPOST;
    ::tcsetattr(screen, TCSANOW, &curses);

    if (line_first) {
      line.Restore();
    } else {
      RemoveTerminalRestore();
    }
    EXPECT_NE("", pty.Changed()) << "put back while still held";
    if (line_first) {
      RemoveTerminalRestore();
    } else {
      line.Restore();
    }
    EXPECT_EQ("", pty.Changed());
    ::close(screen);
  }
}

TEST(HeldTerminalModes, RestoredAtOnceEachWithItsOwnModesAndOnlyTheScreenReset) {
  CookedPty caller, sysop;
  termios sysop_own = sysop.original;  // a sysop's terminal set up otherwise
  sysop_own.c_lflag &= ~ECHOCTL;
  ::tcsetattr(sysop.slave, TCSANOW, &sysop_own);
  sysop.original = sysop_own;

  RawLineTerminal line(caller.slave);
  InstallTerminalRestore(sysop.slave);
  ::cfmakeraw(&sysop_own);
  ::tcsetattr(sysop.slave, TCSANOW, &sysop_own);

  RestoreTerminalAtOnce();
  EXPECT_EQ("", caller.Changed());
  EXPECT_EQ("", sysop.Changed());
  EXPECT_EQ("", Shown(caller.Waiting())) << "the caller got the screen's reset";
  EXPECT_NE(std::string::npos, sysop.Waiting().find("\033[?1049l")) << "the screen is left on the alternate screen";
  RemoveTerminalRestore();
  line.Restore();
  EXPECT_EQ("", caller.Changed());
}

TEST(HeldTerminalModes, WhatIsNoTerminalIsLeftAlone) {
  int pipe_fds[2];
  ASSERT_EQ(0, ::pipe2(pipe_fds, O_CLOEXEC));
  EXPECT_EQ(-1, HoldTerminalModes(pipe_fds[0]));
  RawLineTerminal line(pipe_fds[1]);
  line.Restore();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace platform
