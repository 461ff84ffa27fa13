// Hostile callers against the built wisdom door over real sockets: a telnet
// caller who storms the door with option requests and never reads, and the
// door on a TCP socket inherited from its host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"
#include "tests/support/flooding_caller.h"

namespace e2e {
namespace {

const std::string PromptEnd = "Space to Resume: ";

// The peak resident memory of a running process (VmHWM), in bytes.
long PeakMemory(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return -1;
}

struct Storm {
  const char* name;
  std::string pattern;
  std::string answer;  // each request's answer, in turn, as the caller gets them
  bool each_answered;  // or only the first
};

// The door offers character mode first. At the pause prompt the caller
// storms the door and never reads. The door holds it back (what waits for
// the caller is bounded, and it reads no faster than the line's speed) and
// its memory stays flat; requests that change an option are answered each
// time, one repeated without a change once. Then the caller reads, presses
// Enter, and the session ends as usual, record written.
TEST(HostileTelnetCaller, OptionStormsLeaveTheDoorsMemoryFlat) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  const Storm storms[] = {
      // The caller's SGA: the door's offer asks nothing about it, so the
      // first request changes it too.
      {"WILL SGA, WONT SGA, ...", "\xFF\xFB\x03\xFF\xFC\x03", "\xFF\xFD\x03\xFF\xFE\x03", true},
      {"DO 5 again and again", "\xFF\xFD\x05", "\xFF\xFC\x05", false},
  };
  for (const Storm& storm : storms) {
    SCOPED_TRACE(storm.name);
    HostNode host;
    ASSERT_TRUE(host.Init({"Emulation=ASC", "LocalMode=0", "UserName=Pau\\x01se", "SecondsLeft=3630",
                           "BaudRate=115200"}));
    const std::string before = ReadFile(host.DoorInfoPath()).value_or("");
    SocketLine line;
    // What the caller's socket holds the door reads at the line's speed
    // before it comes to Enter: keep it short.
    const int small = 8192;
    ASSERT_EQ(::setsockopt(line.caller, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    RunningProgram door(
        host.DoorOptions("thistlewhimsey", std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door) + ",telnet"}}),
        {line.door});
    line.CloseDoorEnd();
    std::string wire;
    ASSERT_TRUE(ReadUntil(line.caller, PromptEnd, 10s, wire)) << Escaped(wire);
    const long start_memory = PeakMemory(door.pid());
    ASSERT_GT(start_memory, 0);

    constexpr std::size_t Limit = 64u << 20;
    const std::size_t sent = test_support::SendUntilHeld(line.caller, storm.pattern, Limit, 500ms);
    EXPECT_LT(sent, Limit) << "the door took the whole storm";
    const long grown = PeakMemory(door.pid()) - start_memory;
    EXPECT_LT(grown, 8L << 20) << "the door grew by " << grown << " bytes";

    std::thread reader([&] { wire += ReadUntilClosed(line.caller, 18s); });
    // The storm's last request whole, or the door would take Enter as its option.
    const std::string rest = storm.pattern.substr(sent % storm.pattern.size() == 0 ? storm.pattern.size()
                                                                                   : sent % storm.pattern.size());
    WriteAll(line.caller, rest + "\r");
    reader.join();
    const ProcessResult result = door.Wait();
    ASSERT_EQ(0, result.exit_code) << result.Describe();
    EXPECT_TRUE(RecordBackButTimeLeft(before, ReadFile(host.DoorInfoPath()).value_or("(missing)"), 30));

    const std::string offer("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12);
    ASSERT_EQ(0u, wire.rfind(offer, 0)) << "character mode is offered first: " << Escaped(wire.substr(0, 24));
    const TelnetStream stream = ParseTelnet(wire.substr(offer.size()));
    EXPECT_NE(stream.data.find("Pau"), std::string::npos);
    ASSERT_FALSE(stream.commands.empty());
    const std::size_t answers = storm.each_answered ? (sent + rest.size()) / 3 : 1;
    EXPECT_EQ(answers, stream.commands.size());
    bool in_turn = true;
    for (std::size_t i = 0; i < stream.commands.size() && in_turn; ++i) {
      const std::string expected = storm.answer.substr((i * 3) % storm.answer.size(), 3);
      in_turn = stream.commands[i] == expected;
      EXPECT_TRUE(in_turn) << "answer " << i << ": " << Escaped(stream.commands[i]);
    }
  }
}

// A host that hands the door its TCP connection (fd:N) gets the same
// prompt output as with the door's own connections: no Nagle delay.
TEST(InheritedTcpSocket, DoorTurnsNagleOff) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  ASSERT_TRUE(host.Init({"Emulation=ASC", "LocalMode=0"}));
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::listen(listener, 1));
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, ::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address));
  const int door_end = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(door_end, 0);
  ::close(listener);

  RunningProgram door(host.DoorOptions("thistlewhimsey", std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(door_end)}}),
                      {door_end});
  std::string got;
  ASSERT_TRUE(ReadAtLeast(caller, 1, 10s, got)) << "nothing from the door";
  // The host's copy is the same socket as the door's.
  int nodelay = 0;
  length = sizeof nodelay;
  ASSERT_EQ(0, ::getsockopt(door_end, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length));
  EXPECT_NE(0, nodelay) << "the inherited socket still delays small writes";
  ::close(door_end);
  got += ReadUntilClosed(caller, 15s);
  const ProcessResult result = door.Wait();
  EXPECT_EQ(0, result.exit_code) << result.Describe();
  ::close(caller);
}

}  // namespace
}  // namespace e2e
