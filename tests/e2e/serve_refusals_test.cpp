// `wqhost serve` refusing what a sysop can get wrong: at start-up,
// descriptors handed over as systemd's that are no listening sockets,
// addresses it cannot listen on, a log or records it cannot have, each one
// line and an exit with nothing served; while it runs, a door it cannot start, which the caller is told
// of, the log names with its reason, and which costs no node; records it
// cannot write on a full disk, the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/e2e/serve_harness.h"
#include "tests/e2e/ws_caller.h"
#include "tests/support/small_disk.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Descriptors the test makes and passes on, closed at the end of a case.
class Descriptors {
 public:
  ~Descriptors() {
    for (int fd : fds_) ::close(fd);
  }
  // Kept by the test above the numbers the server is to see them under.
  int Keep(int fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    fds_.push_back(high);
    return high;
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
};

// A TCP socket listening on 127.0.0.1, its port in `port`.
int ListeningSocket(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  if (port) *port = ntohs(address.sin_port);
  return fd;
}

// What systemd may be made to hand over in place of a listening socket.
enum class Handed { Listening, File, Pipe, Datagram, CallersStream, Closed };

// The descriptor for `kind`, kept in `fds`; -1 for none.
int HandOver(Handed kind, Descriptors& fds, const TempDir& dir) {
  int pair[2] = {-1, -1};
  switch (kind) {
    case Handed::Listening:
      return fds.Keep(ListeningSocket(nullptr));
    case Handed::File:
      return fds.Keep(::open(dir.File("not-a-socket").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    case Handed::Pipe:
      if (::pipe2(pair, O_CLOEXEC) != 0) return -1;
      break;
    case Handed::Datagram:
      return fds.Keep(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    case Handed::CallersStream:  // what Accept=yes hands over
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
      break;
    case Handed::Closed:
      return -1;
  }
  ::close(pair[1]);
  return fds.Keep(pair[0]);
}

// The server started as systemd starts it: LISTEN_PID its own pid,
// LISTEN_FDS the count, the descriptors from 3 on; -1 leaves that number
// closed.
std::vector<std::string> AsSystemdStartsIt(const std::vector<int>& inherited) {
  std::string script = "export LISTEN_PID=$$ LISTEN_FDS=" + std::to_string(inherited.size()) + "; exec \"$@\"";
  for (std::size_t k = 0; k < inherited.size(); ++k) {
    const std::string number = std::to_string(3 + k);
    script += inherited[k] < 0 ? " " + number + "<&-" : " " + number + "<&" + std::to_string(inherited[k]);
  }
  for (int fd : inherited) {
    if (fd >= 0) script += " " + std::to_string(fd) + "<&-";
  }
  return {"/bin/bash", "-c", script, "bash"};
}

// DIR/ as the case's directory, BUSY as the address another server holds.
std::string Placed(std::string text, const TempDir& dir, const std::string& busy) {
  if (const std::size_t at = text.find("DIR/"); at != std::string::npos) text.replace(at, 3, dir.path());
  if (const std::size_t at = text.find("BUSY"); at != std::string::npos) text.replace(at, 4, busy);
  return text;
}

struct StartupCase {
  const char* title;
  std::vector<Handed> handed;      // as descriptors 3, 4, ...
  std::vector<std::string> more;   // options after the test's own
  std::string message;             // after "wqhost serve: "
  int exit_code = 1;
};

const std::string NoListener = " is no listening stream socket (the socket unit wants Accept=no)";

TEST(ServeRefusals, AtStartUpWhatItCannotListenOnIsOneLineAndNothingIsServed) {
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  int busy_port = 0;
  Descriptors held;
  held.Keep(ListeningSocket(&busy_port));
  const std::string busy = "127.0.0.1:" + std::to_string(busy_port);
  const StartupCase cases[] = {
      {"a regular file", {Handed::File}, {}, "LISTEN_FDS: descriptor 3" + NoListener},
      {"a pipe", {Handed::Pipe}, {}, "LISTEN_FDS: descriptor 3" + NoListener},
      {"a datagram socket", {Handed::Datagram}, {}, "LISTEN_FDS: descriptor 3" + NoListener},
      {"a caller's stream (Accept=yes)", {Handed::CallersStream}, {}, "LISTEN_FDS: descriptor 3" + NoListener},
      {"nothing open", {Handed::Closed}, {}, "LISTEN_FDS: descriptor 3" + NoListener},
      {"the second of two", {Handed::Listening, Handed::File}, {}, "LISTEN_FDS: descriptor 4" + NoListener},
      {"a port another server holds, after one it could open", {}, {"--listen", "127.0.0.1:0", "--rlogin", "BUSY"},
       "BUSY: Address already in use"},
      {"an address of no interface here", {}, {"--listen", "192.0.2.1:2323"},
       "192.0.2.1:2323: Cannot assign requested address"},
      {"a log in a directory that is not there", {}, {"--log", "DIR/gone/serve.log"},
       "--log DIR/gone/serve.log: No such file or directory", 2},
      {"records where no directory is", {}, {"--system", "/dev/null"}, "--system /dev/null: expected a directory", 2},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    Descriptors fds;
    std::vector<int> inherited;
    for (Handed kind : c.handed) inherited.push_back(HandOver(kind, fds, dir));
    ProcessOptions options;
    if (!inherited.empty()) options.argv = AsSystemdStartsIt(inherited);
    for (const std::string& word : {BinPath("wqhost"), std::string("serve"), std::string("--system"), dir.File("sys"),
                                    std::string("--log"), dir.File("serve.log")}) {
      options.argv.push_back(word);
    }
    for (const std::string& word : c.more) options.argv.push_back(Placed(word, dir, busy));
    options.argv.insert(options.argv.end(), {"--", BinPath("thistlewhimsey")});
    RunningProgram serve(options, fds.fds());
    const ProcessResult result = serve.Wait();
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Describe();
    EXPECT_EQ(result.err, "wqhost serve: " + Placed(c.message, dir, busy) + "\n") << result.Describe();
    EXPECT_EQ(ReadFile(dir.File("serve.log")).value_or(""), "") << "nothing served";
    EXPECT_FALSE(fs::exists(dir.File("sys/WQDOOR.1"))) << "no node taken";
  }
}

// ---- A door it cannot start ----------------------------------------------

constexpr std::string_view Paused = "Space to Resume";
const std::string CannotStart = "The door cannot be started; please call again later.\r\n";

void WriteDoor(const std::string& path, std::string_view bytes, mode_t mode) {
  fs::remove_all(path);
  WriteFile(path, bytes);
  ::chmod(path.c_str(), mode);
}

enum class Via { Telnet, Rlogin, Web };

struct DoorCase {
  const char* title;
  std::function<void(const std::string& door)> make;
  Via via;
  std::string error;  // strerror of the start
};

// What a caller by `via` gets before the server closes: the rlogin
// answer's NUL, a browser's text with the close code after it.
std::string WhatTheCallerGets(const ServeRun& serve, Via via) {
  if (via == Via::Web) {
    WsCaller caller(serve.web_port());
    if (!caller.Open()) return "no WebSocket";
    const std::uint16_t code = caller.ReadToClose();
    return caller.text() + "(close " + std::to_string(code) + ")";
  }
  TcpCaller caller(via == Via::Rlogin ? serve.rlogin_port() : serve.telnet_port());
  if (via == Via::Rlogin) caller.Send(RloginStart("u", "Ann", "vt100/9600"));
  if (!caller.ReadToClose()) return "no close";
  return caller.got();
}

// Nobody holds the record's lock: the kit's lock, as a door takes it, is
// free.
bool RecordUnlocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool free = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

TEST(ServeRefusals, ADoorThatCannotBeStartedIsToldLoggedAndCostsNoNode) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  TempDir bin;
  const std::string door = bin.File("door");
  const DoorCase cases[] = {
      {"not there", [](const std::string& path) { fs::remove_all(path); }, Via::Telnet, "No such file or directory"},
      {"not executable", [](const std::string& path) { WriteDoor(path, "#!/bin/sh\n", 0644); }, Via::Rlogin,
       "Permission denied"},
      {"a directory",
       [](const std::string& path) {
         fs::remove_all(path);
         fs::create_directory(path);
       },
       Via::Web, "Permission denied"},
      {"a script for an interpreter not installed",
       [](const std::string& path) { WriteDoor(path, "#!/opt/none/sh\n", 0755); }, Via::Telnet,
       "No such file or directory"},
      {"a DOS program", [](const std::string& path) { WriteDoor(path, std::string("MZ\x90\0\3\0", 6), 0755); }, Via::Rlogin,
       "Exec format error"},
  };
  ServeRun serve({"--nodes", "3-3", "--guest", "Pat\\x01"}, door,
                 std::vector<std::string>{"--listen", "127.0.0.1:0", "--rlogin", "127.0.0.1:0", "--web", "127.0.0.1:0"});
  ASSERT_TRUE(serve.Ready());
  for (const DoorCase& c : cases) {
    SCOPED_TRACE(c.title);
    c.make(door);
    const std::size_t before = serve.LogLinesWith({"refused", "reason=door-failed"}).size();
    const std::string got = WhatTheCallerGets(serve, c.via);
    const std::string wanted = c.via == Via::Rlogin ? std::string(1, '\0') + CannotStart
                               : c.via == Via::Web  ? CannotStart + "(close 1000)"
                                                    : CannotStart;
    EXPECT_EQ(got, wanted) << Escaped(got);
    ASSERT_TRUE(serve.WaitForLog({"refused", "reason=door-failed"}, before + 1));
    const std::string line = serve.LogLinesWith({"refused", "reason=door-failed"}).back();
    const std::string tail = " reason=door-failed node=3 error=\"cannot start " + door + ": " + c.error + "\"";
    EXPECT_TRUE(line.ends_with(tail)) << line << "\nwanted its end: " << tail;
    EXPECT_NE(line.find(" refused peer=127.0.0.1:"), std::string::npos) << line;
    EXPECT_TRUE(RecordUnlocked(serve.RecordPath(3))) << "the record's lock is let go";
  }
  EXPECT_TRUE(serve.LogLinesWith({" start node="}).empty()) << serve.Log();

  // The door back in place: the next caller gets the node the others could
  // not use.
  fs::remove_all(door);
  fs::create_symlink(BinPath("thistlewhimsey"), door);
  TcpCaller next(serve.telnet_port());
  EXPECT_TRUE(next.ReadUntil(Paused)) << Escaped(next.got());
  EXPECT_TRUE(serve.WaitForLog({"start", "node=3"}));
  next.Send("\r");
  EXPECT_TRUE(next.ReadToClose());
  EXPECT_TRUE(serve.WaitForLog({"end", "node=3", "exit=0"}));

  serve.program().Signal(SIGTERM);
  const ProcessResult result = serve.program().Wait();
  EXPECT_EQ(result.exit_code, 0) << result.Describe();
  for (const DoorCase& c : cases) {
    EXPECT_NE(result.err.find("wqhost serve: cannot start " + door + ": " + c.error + "\n"), std::string::npos)
        << c.title << "\n" << result.Describe();
  }
}

// The records cannot be written: the door is not started on them, the
// caller is told as for a door that cannot start, and the node serves
// again once there is room.
TEST(ServeRefusals, OnAFullDiskTheCallerIsToldAndTheNodeServesOnceThereIsRoom) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ServeRun serve({"--nodes", "3-3", "--guest", "Pat\\x01"});
  ASSERT_TRUE(serve.Ready());
  testsupport::SmallDisk disk(serve.system_dir(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(disk.FillUp("FILLER")) << disk.why();
  {
    TcpCaller caller(serve.telnet_port());
    EXPECT_TRUE(caller.ReadToClose());
    EXPECT_EQ(caller.got(), CannotStart) << Escaped(caller.got());
  }
  ASSERT_TRUE(serve.WaitForLog({"refused", "reason=door-failed"}));
  const std::string line = serve.LogLinesWith({"refused", "reason=door-failed"}).front();
  const std::string tail =
      " reason=door-failed node=3 error=\"cannot create " + serve.system_dir() + "/CONFIG.3: No space left on device\"";
  EXPECT_TRUE(line.ends_with(tail)) << line << "\nwanted its end: " << tail;
  EXPECT_TRUE(RecordUnlocked(serve.RecordPath(3)));

  fs::remove(serve.system_dir() + "/FILLER");
  TcpCaller next(serve.telnet_port());
  EXPECT_TRUE(next.ReadUntil(Paused)) << Escaped(next.got());
  EXPECT_TRUE(serve.WaitForLog({"start", "node=3"}));
  next.Send("\r");
  EXPECT_TRUE(next.ReadToClose());
  // Ended before the disk goes.
  serve.program().Signal(SIGTERM);
  EXPECT_EQ(serve.program().Wait().exit_code, 0);
}

}  // namespace
}  // namespace e2e
