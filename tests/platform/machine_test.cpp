// The machine's settings, start-up and shut-down, and its identity in far
// memory and INT 15h.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host/com_settings.h"
#include "platform/host/machine.h"
#include "platform/host/machine_settings.h"
#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/heap.h"
#include "platform/pc/video.h"
#include "platform/pc/video_setup.h"

namespace platform {
namespace {

// ---- COM port settings -------------------------------------------------

struct ComCase {
  int com;
  const char* value;
  ComSetting expected;
};

ComSetting Com(int com, LineBackend backend) {
  ComSetting s;
  s.com_number = com;
  s.backend = backend;
  s.base = StandardComBase(com);
  s.irq = StandardComIrq(com);
  return s;
}

template <typename Edit>
ComSetting Com(int com, LineBackend backend, Edit edit) {
  ComSetting s = Com(com, backend);
  edit(s);
  return s;
}

void ExpectSame(const ComSetting& expected, const ComSetting& actual) {
  EXPECT_EQ(expected.com_number, actual.com_number);
  EXPECT_EQ(expected.backend, actual.backend);
  EXPECT_EQ(expected.host, actual.host);
  EXPECT_EQ(expected.port, actual.port);
  EXPECT_EQ(expected.fd, actual.fd);
  EXPECT_EQ(expected.path, actual.path);
  EXPECT_EQ(expected.telnet, actual.telnet);
  EXPECT_EQ(expected.paced, actual.paced);
  EXPECT_EQ(expected.utf8, actual.utf8);
  EXPECT_EQ(expected.del_as_backspace, actual.del_as_backspace);
  EXPECT_EQ(expected.uart, actual.uart);
  EXPECT_EQ(expected.base, actual.base);
  EXPECT_EQ(expected.irq, actual.irq);
}

TEST(ComSettingTest, GoodValues) {
  const ComCase cases[] = {
      {1, "stdio", Com(1, LineBackend::Stdio)},
      {2, "none", Com(2, LineBackend::None)},
      {1, "fd:5,telnet,paced,utf8,DelBS", Com(1, LineBackend::Fd, [](ComSetting& s) {
         s.fd = 5;
         s.telnet = s.paced = s.utf8 = s.del_as_backspace = true;
       })},
      {1, "tcp:bbs.example.org:2323", Com(1, LineBackend::Tcp, [](ComSetting& s) {
         s.host = "bbs.example.org";
         s.port = 2323;
       })},
      {2, "listen:127.0.0.1:23,telnet", Com(2, LineBackend::Listen, [](ComSetting& s) {
         s.host = "127.0.0.1";
         s.port = 23;
         s.telnet = true;
       })},
      {1, "tcp:[::1]:0x17", Com(1, LineBackend::Tcp, [](ComSetting& s) {
         s.host = "::1";
         s.port = 23;
       })},
      {3, "pty:/tmp/node3", Com(3, LineBackend::Pty, [](ComSetting& s) { s.path = "/tmp/node3"; })},
      {4, "tty:/dev/ttyS1,uart=16450,base=0x2F8,irq=3", Com(4, LineBackend::Tty, [](ComSetting& s) {
         s.path = "/dev/ttyS1";
         s.uart = UartKind::U16450;
         s.base = 0x2F8;
         s.irq = 3;
       })},
      {1, "none,uart=8250B,base=760,irq=0", Com(1, LineBackend::None, [](ComSetting& s) {
         s.uart = UartKind::U8250B;
         s.base = 760;
         s.irq = 0;
       })},
      {1, "stdio,uart=16550", Com(1, LineBackend::Stdio, [](ComSetting& s) { s.uart = UartKind::U16550; })},
  };
  for (const ComCase& c : cases) {
    SCOPED_TRACE(c.value);
    ExpectSame(c.expected, ParseComSetting(c.com, c.value));
  }
}

TEST(ComSettingTest, StandardAddresses) {
  const std::uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
  const int irqs[] = {4, 3, 4, 3, 3, 3, 3, 3};
  for (int com = 1; com <= 8; ++com) {
    SCOPED_TRACE(com);
    ComSetting s = ParseComSetting(com, "stdio");
    EXPECT_EQ(bases[com - 1], s.base);
    EXPECT_EQ(irqs[com - 1], s.irq);
    EXPECT_EQ(UartKind::U16550A, s.uart);
  }
}

TEST(ComSettingTest, BadValuesNameTheVariable) {
  const std::string Options =
      "' (telnet, paced, utf8, delbs, uart=8250b|16450|16550|16550a, base=ADDRESS, irq=0-15)";
  struct Case {
    int com;
    const char* value;
    std::string message;
  } cases[] = {
      {2, "stdio,fast", "WQ_COM2: unknown option 'fast" + Options},
      {1, "stdio,", "WQ_COM1: unknown option '" + Options},
      {1, "stdio,delbs=1", "WQ_COM1: unknown option 'delbs=1" + Options},
      {1, "modem",
       "WQ_COM1: unknown line 'modem' (none, stdio, fd:N, tcp:HOST:PORT, listen:HOST:PORT, pty:LINK, tty:/dev/NAME)"},
      {1, "stdio:x",
       "WQ_COM1: unknown line 'stdio:x' (none, stdio, fd:N, tcp:HOST:PORT, listen:HOST:PORT, pty:LINK, tty:/dev/NAME)"},
      {3, "fd:x", "WQ_COM3: bad descriptor in 'fd:x'"},
      {1, "tcp:host", "WQ_COM1: tcp needs HOST:PORT, got 'host'"},
      {1, "tcp::23", "WQ_COM1: tcp needs a host in ':23'"},
      {1, "listen:0.0.0.0:70000", "WQ_COM1: bad port '70000' (1-65535)"},
      {1, "pty:", "WQ_COM1: pty needs a path"},
      {8, "stdio,uart=16650", "WQ_COM8: unknown UART '16650' (8250b, 16450, 16550, 16550a)"},
      {1, "stdio,base=0xZZ", "WQ_COM1: bad base address '0xZZ'"},
      {1, "stdio,base=0", "WQ_COM1: bad base address '0'"},
      {1, "stdio,irq=16", "WQ_COM1: bad IRQ '16' (0-15)"},
      {1, "stdio,telnet=yes", "WQ_COM1: unknown option 'telnet=yes" + Options},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    try {
      ParseComSetting(c.com, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const SettingError& e) {
      EXPECT_EQ(c.message, e.message);
    }
  }
}

// ---- Machine settings from the environment ------------------------------

const char* const Variables[] = {"WQ_COM1", "WQ_COM2", "WQ_COM3", "WQ_COM4", "WQ_COM5", "WQ_COM6",
                                 "WQ_COM7", "WQ_COM8", "WQ_DRIVE_C", "WQ_DRIVE_Z", "WQ_CONSOLE",
                                 "WQ_VIDEO", "WQ_SCREEN_ROWS", "WQ_SCREEN_DUMP", "WQ_KEYS", "WQ_TIME",
                                 "WQ_IDLE"};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : Variables) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
    char tmpl[] = "/tmp/wq-machine-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const char* name : Variables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SettingsTest, DefaultsWhenNothingIsSet) {
  setenv("WQ_VIDEO", "", 1);  // empty is the same as unset
  MachineSettings s = ReadMachineSettings();
  EXPECT_TRUE(s.com_lines.empty());
  EXPECT_EQ(ConsoleMode::Auto, s.console);
  EXPECT_EQ(Adapter::Vga, s.video);
  EXPECT_EQ(25, s.screen_rows);
  EXPECT_EQ("", s.screen_dump);
  EXPECT_EQ("", s.keys_path);
  EXPECT_FALSE(s.time_given);
  EXPECT_TRUE(s.idle);
}

TEST_F(SettingsTest, GoodValues) {
  std::ofstream(dir_ + "/keys") << "y<Enter>";
  setenv("WQ_COM2", "stdio,telnet", 1);
  setenv("WQ_COM4", "none", 1);
  setenv("WQ_DRIVE_C", dir_.c_str(), 1);
  setenv("WQ_CONSOLE", "none", 1);
  setenv("WQ_VIDEO", "ega", 1);
  setenv("WQ_SCREEN_ROWS", "43", 1);
  setenv("WQ_SCREEN_DUMP", (dir_ + "/screen.txt").c_str(), 1);
  setenv("WQ_KEYS", (dir_ + "/keys").c_str(), 1);
  setenv("WQ_TIME", "23:59:58.50", 1);
  setenv("WQ_IDLE", "off", 1);
  MachineSettings s = ReadMachineSettings();
  ASSERT_EQ(2u, s.com_lines.size());
  EXPECT_EQ(2, s.com_lines[0].com_number);
  EXPECT_TRUE(s.com_lines[0].telnet);
  EXPECT_EQ(LineBackend::None, s.com_lines[1].backend);
  EXPECT_EQ(0x2E8, s.com_lines[1].base);
  EXPECT_EQ(ConsoleMode::None, s.console);
  EXPECT_EQ(Adapter::Ega, s.video);
  EXPECT_EQ(43, s.screen_rows);
  EXPECT_EQ(dir_ + "/screen.txt", s.screen_dump);
  EXPECT_EQ(2u, s.keys.size());
  EXPECT_TRUE(s.time_given);
  EXPECT_EQ(86398 * NanosPerSecond + NanosPerSecond / 2, s.time_of_day);
  EXPECT_FALSE(s.idle);
}

TEST_F(SettingsTest, BadValuesNameTheVariable) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    std::string message;
  } cases[] = {
      {{{"WQ_VIDEO", "xga"}}, "WQ_VIDEO: unknown adapter 'xga' (vga, ega, cga, mda)"},
      {{{"WQ_CONSOLE", "yes"}}, "WQ_CONSOLE: unknown console 'yes' (auto, tty, none)"},
      {{{"WQ_SCREEN_ROWS", "30"}}, "WQ_SCREEN_ROWS: unknown number of rows '30' (25, 43, 50)"},
      {{{"WQ_VIDEO", "ega"}, {"WQ_SCREEN_ROWS", "50"}}, "WQ_SCREEN_ROWS: 50 rows need WQ_VIDEO=vga"},
      {{{"WQ_VIDEO", "cga"}, {"WQ_SCREEN_ROWS", "43"}}, "WQ_SCREEN_ROWS: 43 rows need WQ_VIDEO=ega or vga"},
      {{{"WQ_TIME", "24:00:00"}}, "WQ_TIME: expected HH:MM:SS or HH:MM:SS.cc, got '24:00:00'"},
      {{{"WQ_TIME", "12:00"}}, "WQ_TIME: expected HH:MM:SS or HH:MM:SS.cc, got '12:00'"},
      {{{"WQ_TIME", "12:00:00.5"}}, "WQ_TIME: expected HH:MM:SS or HH:MM:SS.cc, got '12:00:00.5'"},
      {{{"WQ_IDLE", "maybe"}}, "WQ_IDLE: unknown value 'maybe' (on, off)"},
      {{{"WQ_DRIVE_Z", "/nonexistent/h1"}}, "WQ_DRIVE_Z: '/nonexistent/h1' is not a directory"},
      {{{"WQ_COM5", "tcp:host"}}, "WQ_COM5: tcp needs HOST:PORT, got 'host'"},
      {{{"WQ_KEYS", "/nonexistent/keys"}}, "WQ_KEYS: cannot read '/nonexistent/keys'"},
      {{{"WQ_SCREEN_DUMP", "/nonexistent/h1/dump"}}, "WQ_SCREEN_DUMP: directory '/nonexistent/h1' does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (const char* name : Variables) unsetenv(name);
    for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
    try {
      ReadMachineSettings();
      ADD_FAILURE() << "accepted";
    } catch (const SettingError& e) {
      EXPECT_EQ(c.message, e.message);
    }
  }
}

TEST_F(SettingsTest, ABadSettingStopsTheStartWithExitCode2) {
  setenv("WQ_VIDEO", "xga", 1);
  char program[] = "/usr/bin/pulso";
  char node[] = "1";
  char* argv[] = {program, node, nullptr};
  EXPECT_EXIT(StartMachine(2, argv), ::testing::ExitedWithCode(2),
              "^pulso: WQ_VIDEO: unknown adapter 'xga' \\(vga, ega, cga, mda\\)\n$");
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void RunHeadlessDoor() {
  char program[] = "door";
  char* argv[] = {program, nullptr};
  StartMachine(1, argv);
  int code = dos::RunProgram([] {
    console::Write("hello");
    if (CurrentTimeOfDay().hours == 12) dos::Halt(4);
  });
  StopMachine();
  StopMachine();  // twice is harmless
  std::exit(code);
}

// A whole run, headless: the start-up, the door's body ending in a halt,
// and the stop writing the screen dump.
TEST_F(SettingsTest, HeadlessRunEndsWithTheScreenDump) {
  std::string dump = dir_ + "/screen.txt";
  setenv("WQ_CONSOLE", "none", 1);
  setenv("WQ_SCREEN_DUMP", dump.c_str(), 1);
  setenv("WQ_TIME", "12:00:00", 1);
  EXPECT_EXIT(RunHeadlessDoor(), ::testing::ExitedWithCode(4), "");
  std::string screen = Slurp(dump);
  EXPECT_EQ("hello" + std::string(75, ' ') + "\n", screen.substr(0, 81));
  EXPECT_NE(std::string::npos, screen.find("\n--\n0707"));
}

void RunDoorThatGetsTerminated() {
  char program[] = "door";
  char* argv[] = {program, nullptr};
  StartMachine(1, argv);
  int code = dos::RunProgram([] {
    std::raise(SIGTERM);
    for (;;) SafePoint();  // a door polling: the next safe point halts it
  });
  StopMachine();
  std::exit(code);
}

TEST_F(SettingsTest, TerminationSignalHaltsThroughTheExitChain) {
  std::string dump = dir_ + "/screen.txt";
  setenv("WQ_CONSOLE", "none", 1);
  setenv("WQ_SCREEN_DUMP", dump.c_str(), 1);
  EXPECT_EXIT(RunDoorThatGetsTerminated(), ::testing::ExitedWithCode(128 + SIGTERM), "");
  EXPECT_TRUE(std::filesystem::exists(dump));
}

// The door's one program halts as DOS ends a program: the exit chain, the
// machine stopped, the exit code, and nothing unwound on the way (a throw
// would run the frame's destructor, which exits with 99 instead).
struct UnwindingFails {
  ~UnwindingFails() { _exit(99); }
};

void RunMachineProgramThatHalts(void (*body)()) {
  char program[] = "door";
  char* argv[] = {program, nullptr};
  std::exit(RunOnMachine(1, argv, body) == 0 ? 98 : 97);  // a halt never returns here
}

TEST_F(SettingsTest, MachineProgramHaltsWithoutUnwinding) {
  struct Case {
    const char* what;
    void (*body)();
    int exit_code;
  } cases[] = {
      {"the program's halt", [] {
         UnwindingFails frame;
         console::Write("bye");
         dos::Halt(4);
       }, 4},
      {"a termination signal at a safe point", [] {
         UnwindingFails frame;
         std::raise(SIGTERM);
         for (;;) SafePoint();
       }, 128 + SIGTERM},
      {"a run-time error", [] {
         UnwindingFails frame;
         dos::RunError(101, "writing X");
       }, 101},
  };
  setenv("WQ_CONSOLE", "none", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dump = dir_ + "/screen.txt";
    std::filesystem::remove(dump);
    setenv("WQ_SCREEN_DUMP", dump.c_str(), 1);
    EXPECT_EXIT(RunMachineProgramThatHalts(c.body), ::testing::ExitedWithCode(c.exit_code), "");
    EXPECT_TRUE(std::filesystem::exists(dump)) << "the exit chain stops the machine";
  }
}

// ---- Machine identity ----------------------------------------------------

// The serial library's test for a PS/2, on what the BIOS answers.
bool LooksLikePs2() {
  if (PeekByte(0xF000, 0xFFFE) > 0xFC) return false;
  Regs r;
  r.set_ah(0xC0);
  SystemBios(r);
  if (r.carry || (r.es == 0 && r.bx == 0)) return false;
  std::uint8_t model = PeekByte(r.es, r.bx + 2);
  std::uint8_t submodel = PeekByte(r.es, r.bx + 3);
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

TEST(BiosTest, AtAndPs2Identities) {
  SetMachineModel(MachineModel::At);
  EXPECT_EQ(0xFC, PeekByte(0xF000, 0xFFFE));
  EXPECT_FALSE(LooksLikePs2());
  SetMachineModel(MachineModel::Ps2);
  EXPECT_EQ(0xFC, PeekByte(0xF000, 0xFFFE));
  EXPECT_TRUE(LooksLikePs2());
  Regs r;
  r.set_ah(0xC0);
  SystemBios(r);
  EXPECT_EQ(0xF000, r.es);
  EXPECT_EQ(0xE6F5, r.bx);
  EXPECT_EQ(8, PeekWord(r.es, r.bx));  // table length
  SetMachineModel(MachineModel::At);

  Regs other;
  other.set_ah(0x88);
  SystemBios(other);
  EXPECT_TRUE(other.carry);
}

TEST(BiosTest, TextMemoryThroughFarPointers) {
  ConfigureVideo(Adapter::Vga, 25);
  std::uint64_t generation = VideoGeneration();
  PokeWord(0xB800, 160, 0x1E41);  // 'A' on blue at row 2, column 1
  EXPECT_GT(VideoGeneration(), generation);
  EXPECT_EQ('A', TextMemory(ColourSegment)[160]);
  EXPECT_EQ(0x1E, TextMemory(ColourSegment)[161]);
  EXPECT_EQ(0x1E41, PeekWord(0xB80A, 0x0000));  // the same cell, another spelling
  PokeByte(0xB000, 2, 'M');
  EXPECT_EQ('M', TextMemory(MonoSegment)[2]);
  EXPECT_EQ(3, PeekByte(0x0040, 0x0049));       // video mode
  EXPECT_EQ(24, PeekByte(0x0040, 0x0084));      // rows - 1
  PokeByte(0x1234, 0, 9);                       // nothing there
  EXPECT_EQ(0, PeekByte(0x1234, 0));
}

TEST(HeapTest, BudgetOf640Kilobytes) {
  ResetHeap();
  EXPECT_EQ(640u * 1024, FreeHeapBytes());
  void* ring = HeapAlloc(1000);
  ASSERT_NE(nullptr, ring);
  EXPECT_EQ(640u * 1024 - 1000, FreeHeapBytes());
  void* odd = HeapAlloc(3);  // counted in 8-byte granules
  EXPECT_EQ(640u * 1024 - 1008, FreeHeapBytes());
  EXPECT_EQ(nullptr, HeapAlloc(640 * 1024));
  HeapFree(odd, 3);
  HeapFree(ring, 1000);
  EXPECT_EQ(640u * 1024, FreeHeapBytes());
}

}  // namespace
}  // namespace platform
