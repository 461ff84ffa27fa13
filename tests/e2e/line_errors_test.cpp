// A caller's line that cannot be set up: the machine refuses the setting
// before the door starts, or, for a UART that is not where the node
// configuration looks, the door's own "Failed to open port" as on a PC.
#include <gtest/gtest.h>

#include <vector>

#include <ostream>

#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"

namespace e2e {
namespace {

struct BadLineCase {
  const char* title;
  std::string (*setting)();  // WQ_COM1
  std::string named;         // besides WQ_COM1, the message names this
};

std::ostream& operator<<(std::ostream& out, const BadLineCase& c) { return out << c.title; }

const BadLineCase BadLineCases[] = {
    {"unknown backend", [] { return std::string("modem:/dev/ttyS0"); }, "modem"},
    {"unknown option", [] { return std::string("fd:1,turbo"); }, "turbo"},
    {"unknown UART", [] { return std::string("fd:1,uart=8251"); }, "8251"},
    {"unreachable address",
     [] { return "tcp:127.0.0.1:" + std::to_string(FreeTcpPort()); }, "127.0.0.1"},
    {"missing device", [] { return std::string("tty:/dev/wq-no-such-device"); }, "/dev/wq-no-such-device"},
    {"descriptor not open", [] { return std::string("fd:987"); }, "987"},
};

class BadLine : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadLine, OneLineNamingTheSettingExitCode2AndNothingWritten) {
  const BadLineCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  ASSERT_TRUE(host.Init({"LocalMode=0", "CaptureOn=1"}));
  const auto names = ListDirectory(host.dir());
  const std::string before = ReadFile(host.DoorInfoPath()).value_or("");
  ProcessResult run = host.RunDoor("thistlewhimsey", std::nullopt, {{"WQ_COM1", c.setting()}});
  EXPECT_EQ(run.exit_code, 2) << run.Describe();
  std::string message = run.err;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << run.Describe();
  EXPECT_NE(message.find("WQ_COM1"), std::string::npos) << run.Describe();
  EXPECT_NE(message.find(c.named), std::string::npos) << run.Describe();
  EXPECT_EQ(ListDirectory(host.dir()), names) << "no capture file or anything else is made";
  EXPECT_TRUE(BytesEqual(before, ReadFile(host.DoorInfoPath()).value_or("(missing)")));
}

INSTANTIATE_TEST_SUITE_P(Lines, BadLine, ::testing::ValuesIn(BadLineCases), [](const auto& info) {
  std::string name = info.param.title;
  for (char& ch : name) {
    if (ch == ' ') ch = '_';
  }
  return name;
});

// A port the open refuses: one line on the local screen with its code, exit
// 0, the record untouched and nothing to the caller, as on a PC; and for
// the host's log, the same on stderr with what to do about it.
struct OpenFailureCase {
  const char* name;
  std::vector<std::string> fields;  // added to the node's own
  const char* line_options;         // after the fd:N backend
  const char* code;
  // What the line on stderr says to do about it.
  std::string (*remedy)(const HostNode& host);
};

class PortRefused : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(PortRefused, DoorReportsFailedToOpenPortAndLeavesTheRecord) {
  const OpenFailureCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  std::vector<std::string> fields = {"LocalMode=0", "ComPort=1", "PortAddress=", "StatusBarOn=1"};
  fields.insert(fields.end(), c.fields.begin(), c.fields.end());
  ASSERT_TRUE(host.Init(fields));
  const std::string before = ReadFile(host.DoorInfoPath()).value_or("");
  SocketLine line;
  RunningProgram door(
      host.DoorOptions("pulso", std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door) + c.line_options}}),
      {line.door});
  line.CloseDoorEnd();
  const std::string received = ReadUntilClosed(line.caller, 15s);
  ProcessResult result = door.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  EXPECT_TRUE(BytesEqual("", received)) << "the caller gets nothing";
  EXPECT_TRUE(BytesEqual(before, ReadFile(host.DoorInfoPath()).value_or("(missing)"))) << "the record is not written";
  EXPECT_EQ(result.err, std::string("Failed to open port: ") + c.code + " (" + c.remedy(host) + ")\n");

  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  const std::string message = std::string(" Failed to open port: ") + c.code;
  const std::string line_text = Utf8(std::u32string(1, Cp437Glyph(0xFE))) + message;
  int found = 0;
  for (int row = 1; row <= screen.Rows(); ++row) {
    if (screen.RowText(row) == line_text + std::string(80 - 1 - message.size(), ' ')) found = row;
  }
  EXPECT_NE(found, 0) << "no row reads \"" << line_text << "\"; first rows:\n"
                      << screen.RowText(1) << "\n" << screen.RowText(2) << "\n" << screen.RowText(3);
}

INSTANTIATE_TEST_SUITE_P(
    Open, PortRefused,
    ::testing::Values(
        // The node configuration names COM1 at its standard address; the
        // machine has that UART at 2F8h. The open finds no UART there.
        OpenFailureCase{"UartElsewhere", {}, ",base=0x2F8", "8906",
                        [](const HostNode&) { return std::string("no UART answers at COM1: set WQ_COM1"); }},
        // An IRQ line no interrupt controller has.
        OpenFailureCase{"IrqAbove15", {"IrqLine=16"}, "", "8901",
                        [](const HostNode&) { return std::string("IrqLine 16 in CONFIG.1: the PC has IRQ 0-15"); }}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
