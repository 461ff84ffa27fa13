// The host's files as a host really keeps them: a record behind a symlink or
// with a second name, owned by the host, in a directory the door may not
// write, on a full disk; records that are no files; paths in the records
// that are not paths; and two doors started on one node. The built doors
// run against real files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "doorkit/records.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/line_io.h"
#include "tests/support/small_disk.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace di = doorkit::door_info;

constexpr int RecordSize = static_cast<int>(di::Size);
// The user a door runs as when the host's files belong to someone else.
constexpr uid_t DoorUid = 65534;
constexpr gid_t DoorGid = 65534;
const char* const Setpriv = "/usr/bin/setpriv";

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// ---- Writing the record back ----------------------------------------------

struct WriteBackCase {
  const char* name;
  bool root_only;
  bool as_door_user;  // run as DoorUid (when root; otherwise as ourselves)
  // Arranges the host directory; returns the names of the record, every one
  // of which must show the record written back.
  std::vector<std::string> (*prepare)(const HostNode& host);
  // What the directory holds afterwards besides the record's names.
  std::vector<std::string> others;
  bool same_file;  // the record's file is rewritten, not replaced
};

std::ostream& operator<<(std::ostream& out, const WriteBackCase& c) { return out << c.name; }

std::vector<std::string> MovedBehindASymlink(const HostNode& host) {
  fs::create_directories(host.dir() + "/real");
  fs::rename(host.DoorInfoPath(), host.dir() + "/real/record");
  fs::create_symlink("real/record", host.DoorInfoPath());
  return {"real/record"};
}

std::vector<std::string> WithASecondName(const HostNode& host) {
  fs::create_hard_link(host.DoorInfoPath(), host.dir() + "/WQDOOR.BAK");
  return {"WQDOOR.1", "WQDOOR.BAK"};
}

std::vector<std::string> WithAStaleTemporary(const HostNode& host) {
  WriteFile(host.dir() + "/.WQDOOR.1.wqnew", "left by a door killed while writing");
  WriteFile(host.dir() + "/.WQDOOR.1.keep", "the host's own");
  return {"WQDOOR.1"};
}

// The door may write its files but not create one beside them.
std::vector<std::string> InAClosedDirectory(const HostNode& host) {
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(host.ConfigPath().c_str(), DoorUid, DoorGid), 0);
    EXPECT_EQ(::chown(host.DoorInfoPath().c_str(), DoorUid, DoorGid), 0);
  }
  EXPECT_EQ(::chmod(host.dir().c_str(), 0555), 0);
  return {"WQDOOR.1"};
}

// The host's record, which the door may write, in a directory anyone may
// write: a new file would be the door's, not the host's.
std::vector<std::string> OwnedByTheHost(const HostNode& host) {
  EXPECT_EQ(::chmod(host.ConfigPath().c_str(), 0666), 0);
  EXPECT_EQ(::chmod(host.DoorInfoPath().c_str(), 0666), 0);
  EXPECT_EQ(::chmod(host.dir().c_str(), 0777), 0);
  return {"WQDOOR.1"};
}

const WriteBackCase WriteBackCases[] = {
    {"Symlink", false, false, MovedBehindASymlink, {"WQDOOR.1", "real"}, false},
    {"HardLink", false, false, WithASecondName, {}, true},
    {"StaleTemporary", false, false, WithAStaleTemporary, {".WQDOOR.1.keep"}, false},
    {"DirectoryNotWritable", false, true, InAClosedDirectory, {}, true},
    {"OwnerCannotBeKept", true, true, OwnedByTheHost, {}, true},
};

class RecordWriteBack : public ::testing::TestWithParam<WriteBackCase> {};

TEST_P(RecordWriteBack, KeepsTheHostsFileAndLeavesNoTemporary) {
  const WriteBackCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("pulso"));
  if (c.root_only && ::geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root to set up";
  if (c.as_door_user && ::geteuid() == 0 && !fs::exists(Setpriv)) GTEST_SKIP() << Setpriv << " is missing";
  HostNode host;
  ASSERT_TRUE(host.Init({"SecondsLeft=900"}));
  // Longer than the record: written back, it is the record's length.
  const std::string original = ReadFile(host.DoorInfoPath()).value_or("");
  ASSERT_EQ(original.size(), di::Size);
  WriteFile(host.DoorInfoPath(), original + "trailing host bytes");
  ASSERT_EQ(::chmod(host.DoorInfoPath().c_str(), 0640 | (c.as_door_user ? 0006 : 0)), 0);

  const std::vector<std::string> names = c.prepare(host);
  const std::string file = host.dir() + "/" + names.front();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const struct stat before = StatOf(file);

  ProcessOptions options = host.DoorOptions("pulso");
  if (c.as_door_user && ::geteuid() == 0) {
    options.argv.insert(options.argv.begin(), {Setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    options.env["WQ_SCREEN_DUMP"] = std::nullopt;  // the dump's directory is not the door user's
  }
  const ProcessResult run = RunProcess(options);
  ::chmod(host.dir().c_str(), 0700);
  EXPECT_EQ(run.exit_code, 0) << run.Describe();

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string written = ReadFile(host.dir() + "/" + name).value_or("(missing)");
    EXPECT_TRUE(RecordBackButTimeLeft(original, written));
  }
  const struct stat after = StatOf(file);
  EXPECT_EQ(after.st_uid, before.st_uid) << "owner";
  EXPECT_EQ(after.st_gid, before.st_gid) << "group";
  EXPECT_EQ(after.st_mode, before.st_mode) << "mode";
  if (c.same_file) {
    EXPECT_EQ(after.st_ino, before.st_ino) << "the host's file is rewritten where it is";
  }
  if (std::string(c.name) == "Symlink") {
    EXPECT_TRUE(S_ISLNK(StatOf(host.DoorInfoPath()).st_mode)) << "the symlink stays a symlink";
  }

  std::vector<std::string> expected = {"CONFIG.1"};
  for (const std::string& name : names) {
    if (name.find('/') == std::string::npos) expected.push_back(name);
  }
  expected.insert(expected.end(), c.others.begin(), c.others.end());
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(ListDirectory(host.dir()), expected) << "no temporary is left";
  if (fs::exists(host.dir() + "/real")) {
    EXPECT_EQ(ListDirectory(host.dir() + "/real"), std::vector<std::string>{"record"});
  }
}

INSTANTIATE_TEST_SUITE_P(HostFiles, RecordWriteBack, ::testing::ValuesIn(WriteBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk with no room for a second copy of the record: the record's own room
// takes it. The caller waits at a pause until the session's one second has
// run out; the record then holds the time taken.
TEST(RecordOnAFullDisk, IsWrittenBackInPlace) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode host;
  testsupport::SmallDisk disk(host.dir(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(host.Init({"UserName=Pat\\x01Q", "SecondsLeft=1"}));
  const std::string original = ReadFile(host.DoorInfoPath()).value_or("");
  ASSERT_EQ(original.size(), di::Size);
  const ino_t inode = StatOf(host.DoorInfoPath()).st_ino;
  ASSERT_TRUE(disk.FillUp("FILLER")) << disk.why();
  RecordProperty("free_bytes", static_cast<int>(disk.FreeBytes()));

  const ProcessResult run = host.RunDoor("thistlewhimsey");
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  const std::string written = ReadFile(host.DoorInfoPath()).value_or("");
  ASSERT_EQ(written.size(), di::Size);
  doorkit::DoorInfoImage record;
  std::copy(written.begin(), written.end(), record.bytes.begin());
  EXPECT_EQ(record.Int32(di::SecondsLeft), 0) << "the second taken is charged";
  EXPECT_TRUE(RecordBackButTimeLeft(original, written));
  EXPECT_EQ(StatOf(host.DoorInfoPath()).st_ino, inode) << "rewritten where it is";
  EXPECT_EQ(ListDirectory(host.dir()), (std::vector<std::string>{"CONFIG.1", "FILLER", "WQDOOR.1"}))
      << "the temporary is gone";
}

// ---- Records that are no files ----------------------------------------------

struct SpecialRecordCase {
  const char* name;
  const char* file;  // CONFIG.1 or WQDOOR.1
  bool fifo;         // else a symlink to a device
  const char* what;
};

std::ostream& operator<<(std::ostream& out, const SpecialRecordCase& c) { return out << c.name; }

class SpecialRecord : public ::testing::TestWithParam<SpecialRecordCase> {};

// A FIFO would hold the door before its first byte (its own open of the
// FIFO is the writer its read waits for); a record that is no regular file
// is a run-time error at once, and nothing is written.
TEST_P(SpecialRecord, IsRefusedAtOnce) {
  const SpecialRecordCase& c = GetParam();
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({}));
  const std::string path = host.dir() + "/" + c.file;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(c.fifo ? ::mkfifo(path.c_str(), 0600) : ::symlink("/dev/zero", path.c_str()), 0);

  ProcessOptions options = host.DoorOptions("pulso");
  options.timeout = 10s;
  const ProcessResult run = RunProcess(options);
  RecordProperty("elapsed_ms", static_cast<int>(run.elapsed.count()));
  EXPECT_FALSE(run.timed_out) << "the door waited on its record";
  EXPECT_EQ(run.exit_code, 5) << "access denied: " << run.Describe();
  EXPECT_EQ(run.err, "Runtime error 5: opening " + path + " (not a regular file: " + c.what + ")\n");
  EXPECT_EQ(c.fifo, S_ISFIFO(StatOf(path).st_mode));
  EXPECT_EQ(ListDirectory(host.dir()), (std::vector<std::string>{"CONFIG.1", "WQDOOR.1"}));
}

INSTANTIATE_TEST_SUITE_P(HostFiles, SpecialRecord,
                         ::testing::Values(SpecialRecordCase{"ConfigFifo", "CONFIG.1", true, "a FIFO"},
                                           SpecialRecordCase{"DoorInfoFifo", "WQDOOR.1", true, "a FIFO"},
                                           SpecialRecordCase{"DoorInfoDevice", "WQDOOR.1", false,
                                                             "a character device"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Paths in the records ---------------------------------------------------

// A NUL inside a path's length would end the Linux name early and take the
// door to another file; such a path names no file at all.
TEST(RecordPaths, CapturePathWithANulIsRefusedAndTheFileItNamesIsUntouched) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({"CaptureOn=1", "CapturePath=" + DosPath(host.dir()) + "\\victim.txt\\x00"}));
  WriteFile(host.dir() + "/victim.txt", "the host's file\n");
  const std::string record = ReadFile(host.DoorInfoPath()).value_or("");

  const ProcessResult run = host.RunDoor("pulso");
  EXPECT_EQ(run.exit_code, 3) << "path not found: " << run.Describe();
  EXPECT_EQ(ReadFile(host.dir() + "/victim.txt"), "the host's file\n");
  EXPECT_TRUE(BytesEqual(record, ReadFile(host.DoorInfoPath()).value_or(""))) << "the record is not written";
  EXPECT_EQ(ListDirectory(host.dir()), (std::vector<std::string>{"CONFIG.1", "WQDOOR.1", "victim.txt"}));

  // The report shows the path's bytes, none of them raw controls.
  EXPECT_NE(run.err.find("victim.txt\\x00\\WQCAP1.CAP"), std::string::npos) << Escaped(run.err);
  for (std::size_t i = 0; i < run.err.size(); ++i) {
    const auto ch = static_cast<unsigned char>(run.err[i]);
    EXPECT_TRUE(ch >= 0x20 || (ch == '\n' && i + 1 == run.err.size())) << "byte " << i << ": " << Escaped(run.err);
  }
  // So does the local screen's copy: a NUL there would be a blank.
  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  std::string shown;
  for (int row = 1; row <= screen.Rows(); ++row) shown += screen.RowText(row);
  EXPECT_NE(shown.find("victim.txt\\x00\\WQCAP1.CAP"), std::string::npos) << shown;
}

TEST(RecordPaths, DoorInfoPathWithANulIsAPathNotFound) {
  ASSERT_TRUE(ProgramBuilt("pulso"));
  HostNode host;
  ASSERT_TRUE(host.Init({}));
  const std::string record = ReadFile(host.DoorInfoPath()).value_or("");
  // A file the record's length would fit, where the cut name points.
  const std::string victim = std::string(2000, 'v');
  WriteFile(host.dir() + "/victim.dat", victim);
  ASSERT_TRUE(WqhostInit(host.dir(), 1, {"DoorInfoPath=" + DosPath(host.dir()) + "\\victim.dat\\x00"}).exit_code == 0);
  WriteFile(host.DoorInfoPath(), record);

  const ProcessResult run = host.RunDoor("pulso");
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  ScreenDump screen;
  ASSERT_TRUE(host.LoadScreen(screen));
  EXPECT_EQ(screen.RowText(3).rfind("\u25A0 File Not Found: ", 0), 0u) << screen.RowText(3);
  EXPECT_EQ(ReadFile(host.dir() + "/victim.dat"), victim);
}

// ---- Two doors on one node ------------------------------------------------

// Whether some program holds a lock on the file that conflicts with ours.
bool Locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

bool WaitUntilLocked(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Locked(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The wisdom door waiting at the pause its caller's name carries, with the
// sysop's Alt-S toggling flag S first: the update only it writes back.
class NodeInUse : public ::testing::Test {
 protected:
  static constexpr int SecondsLeft = 3630;

  void SetUp() override {
    ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
    ASSERT_TRUE(ProgramBuilt("pulso"));
    ASSERT_TRUE(host_.Init({"UserName=Pat\\x01Q", "LocalMode=0", "SecondsLeft=3630", "CaptureOn=1"}));
    original_ = ReadFile(host_.DoorInfoPath()).value_or("");
    WriteFile(screens_.File("keys"), "<Alt-S>");
    first_.emplace(host_.DoorOptions("thistlewhimsey", std::nullopt,
                                     {{"WQ_COM1", "fd:" + std::to_string(line_.door)},
                                      {"WQ_KEYS", screens_.File("keys")}}),
                   std::vector<int>{line_.door});
    line_.CloseDoorEnd();
    std::string received;
    ASSERT_TRUE(ReadUntil(line_.caller, "Resume", 10s, received)) << "no pause prompt: " << Escaped(received);
    ASSERT_TRUE(WaitUntilLocked(host_.DoorInfoPath(), 5s)) << "the first door holds no lock on its record";
  }

  // The second door, with a screen of its own.
  ProcessResult RunSecond(const char* door) {
    return RunProcess(host_.DoorOptions(door, std::nullopt, {{"WQ_SCREEN_DUMP", screens_.File("second.txt")}}));
  }

  HostNode host_;
  TempDir screens_;
  SocketLine line_;
  std::optional<RunningProgram> first_;
  std::string original_;
};

TEST_F(NodeInUse, SecondDoorIsRefusedAndTheFirstWritesItsRecord) {
  const std::string capture = ReadFile(host_.CapturePath()).value_or("");
  for (const char* door : {"pulso", "thistlewhimsey"}) {
    SCOPED_TRACE(door);
    const ProcessResult second = RunSecond(door);
    EXPECT_EQ(second.exit_code, 32) << "sharing violation: " << second.Describe();
    const std::string message = "Runtime error 32: another door is running on node 1 (" + DosPath(host_.dir()) +
                                "\\WQDOOR.1 is locked)";
    EXPECT_EQ(second.err, message + "\n");
    auto dump = ReadFile(screens_.File("second.txt"));
    ASSERT_TRUE(dump);
    std::string error;
    auto screen = ParseScreenDump(*dump, &error);
    ASSERT_TRUE(screen) << error;
    // The one line, wrapped where the screen is narrower.
    const std::string shown = screen->RowText(1) + screen->RowText(2);
    EXPECT_EQ(shown.substr(0, message.size()), message);
    EXPECT_TRUE(BytesEqual(original_, ReadFile(host_.DoorInfoPath()).value_or(""))) << "the record is untouched";
    EXPECT_EQ(ReadFile(host_.CapturePath()).value_or(""), capture) << "nor is the capture file";
  }

  WriteAll(line_.caller, "\r");
  ReadUntilClosed(line_.caller, 10s);
  const ProcessResult first = first_->Wait();
  EXPECT_EQ(first.exit_code, 0) << first.Describe();
  doorkit::DoorInfoImage written;
  const std::string bytes = ReadFile(host_.DoorInfoPath()).value_or("");
  ASSERT_EQ(bytes.size(), di::Size);
  std::copy(bytes.begin(), bytes.end(), written.bytes.begin());
  EXPECT_TRUE(written.Flag(di::SysopFlagS)) << "the first door's Alt-S";
  EXPECT_LE(written.Int32(di::SecondsLeft), SecondsLeft);
  EXPECT_GE(written.Int32(di::SecondsLeft), SecondsLeft - 10);
}

// However the first door ends, even killed, the kernel lets go of its lock.
TEST_F(NodeInUse, KilledDoorLeavesTheNodeFree) {
  first_->Signal(SIGKILL);
  first_->Wait();
  EXPECT_FALSE(Locked(host_.DoorInfoPath()));

  SocketLine line;
  RunningProgram second(host_.DoorOptions("pulso", std::nullopt, {{"WQ_COM1", "fd:" + std::to_string(line.door)}}),
                        {line.door});
  line.CloseDoorEnd();
  ReadUntilClosed(line.caller, 10s);
  const ProcessResult run = second.Wait();
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_TRUE(RecordBackButTimeLeft(original_, ReadFile(host_.DoorInfoPath()).value_or("")));
}

}  // namespace
}  // namespace e2e
