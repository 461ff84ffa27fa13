// DOS services on a temporary directory: path mapping, files, run-time
// errors and the exit chain.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc/dos_files.h"
#include "platform/pc/dos_paths.h"
#include "platform/pc/dos_program.h"
#include "tests/support/small_disk.h"

namespace platform::dos {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Expects `body` to end in a halt with that exit code.
template <typename Body>
void ExpectHalt(int code, Body body) {
  try {
    body();
    ADD_FAILURE() << "expected a halt with code " << code << ", none came";
  } catch (const ProgramHalt& halt) {
    EXPECT_EQ(code, halt.exit_code);
  }
}

class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wq-dos-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root = tmpl;
    fs::create_directories(root + "/Host/Sub");
    Spit(root + "/Host/Config.1", "0123456789");
    setenv("WQ_DRIVE_Q", (root + "/").c_str(), 1);
    unsetenv("WQ_DRIVE_R");
  }
  void TearDown() override {
    unsetenv("WQ_DRIVE_Q");
    unsetenv("WQ_DRIVE_R");
    fs::remove_all(root);
  }

  std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root;
};

TEST_F(DosTest, MapsDosPathsOntoTheDriveDirectory) {
  struct Case {
    std::string dos;
    std::string linux_path;  // relative to root
  } cases[] = {
      {"Q:\\HOST\\CONFIG.1", "/Host/Config.1"},
      {"q:\\host\\config.1", "/Host/Config.1"},
      {"Q:\\\\HOST\\\\\\CONFIG.1", "/Host/Config.1"},   // repeated separators
      {"Q:/Host//Sub/", "/Host/Sub"},
      {"Q:HOST\\SUB", "/Host/Sub"},                     // drive-relative: from the root
      {"Q:\\HOST\\NEW.TXT", "/Host/NEW.TXT"},           // not there yet: as written
      {"Q:\\NODIR\\Sub\\X", "/NODIR/Sub/X"},
      {"Q:\\HOST\\SUB\\..\\.\\CONFIG.1", "/Host/Config.1"},
      {"Q:\\..\\..\\HOST", "/Host"},                     // no way above the drive's root
      {"Q:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    MappedPath mapped = MapPath(c.dos);
    EXPECT_TRUE(mapped.ok);
    EXPECT_EQ(root + c.linux_path, mapped.path);
  }
}

TEST_F(DosTest, PathsWithoutADrive) {
  // An absolute path is a Linux path, as the host's SYSTEM directory is.
  MappedPath absolute = MapPath(root + "\\HOST\\CONFIG.1");
  EXPECT_EQ(root + "/Host/Config.1", absolute.path);

  // A relative one starts in the current directory.
  std::string saved = fs::current_path();
  ASSERT_EQ(0, chdir(root.c_str()));
  MappedPath relative = MapPath("host\\sub");
  MappedPath dot = MapPath(".");
  ASSERT_EQ(0, chdir(saved.c_str()));
  EXPECT_EQ("Host/Sub", relative.path);
  EXPECT_EQ(".", dot.path);
}

TEST_F(DosTest, UnmappableDrivesAndEmptyPaths) {
  struct Case {
    const char* dos;
    int error;
  } cases[] = {{"R:\\CONFIG.1", 15}, {"1:\\X", 15}, {"", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    MappedPath mapped = MapPath(c.dos);
    EXPECT_FALSE(mapped.ok);
    EXPECT_EQ(c.error, mapped.dos_error);
  }
}

// A name with a control byte is no DOS name; a NUL would cut the Linux name
// short and reach another file.
TEST_F(DosTest, PathsWithControlBytesNameNoFile) {
  Spit(root + "/Host/victim.txt", "the victim's");
  using namespace std::string_literals;
  const std::string cases[] = {
      "Q:\\HOST\\VICTIM.TXT\0"s,
      "Q:\\HOST\\VICTIM.TXT\0\\WQCAP1.CAP"s,
      "Q:\\HOST\0\\VICTIM.TXT"s,
      "Q:\\HOST\\VICTIM.TXT\x01",
      "Q:\\HOST\\VICTIM.TXT\n",
      "Q:\\HOST\\\x1b[2JVICTIM.TXT",
      "Q:\\HOST\\VICTIM.TXT\x7f",
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(::testing::PrintToString(path));
    MappedPath mapped = MapPath(path);
    EXPECT_FALSE(mapped.ok);
    EXPECT_EQ(3, mapped.dos_error);
    std::uint16_t attributes = 0;
    EXPECT_EQ(3, GetFileAttributes(path, attributes));
    ExpectHalt(3, [&] {
      TextFile text;
      text.Append(path);
      text.Write("the caller's session");
      text.Close();
    });
    ExpectHalt(3, [&] {
      BlockFile file;
      file.Open(path, ModeReadWriteCompat);
    });
  }
  EXPECT_EQ("the victim's", Slurp(root + "/Host/victim.txt"));
  // Bytes of code page 437 above 7Fh are letters, not controls.
  EXPECT_TRUE(MapPath("Q:\\HOST\\\x82T\xC9.TXT").ok);
}

TEST_F(DosTest, ExactCaseWinsOverOtherSpellings) {
  Spit(root + "/Host/ab", "lower");
  Spit(root + "/Host/AB", "upper");
  EXPECT_EQ(root + "/Host/ab", MapPath("Q:\\HOST\\ab").path);
  EXPECT_EQ(root + "/Host/AB", MapPath("Q:\\HOST\\AB").path);
  EXPECT_EQ(root + "/Host/AB", MapPath("Q:\\HOST\\Ab").path);  // first by name order
}

// Symlinks are matched as names, followed as files: an exact spelling and
// another one reach the same file, a dangling link keeps its own name.
TEST_F(DosTest, SymlinksAlongThePath) {
  fs::create_directories(root + "/Real");
  Spit(root + "/Real/Data.1", "data");
  ASSERT_EQ(0, symlink("../Real", (root + "/Host/Through").c_str()));
  ASSERT_EQ(0, symlink("nowhere", (root + "/Host/Dangling").c_str()));
  ASSERT_EQ(0, symlink("Loop", (root + "/Host/Loop").c_str()));
  struct Case {
    const char* dos;
    const char* linux_path;  // relative to root
    int result;              // of GetFileAttributes
    std::uint16_t attributes;
  } cases[] = {
      {"Q:\\Host\\Through\\Data.1", "/Host/Through/Data.1", 0, AttrArchive},
      {"Q:\\HOST\\THROUGH\\DATA.1", "/Host/Through/Data.1", 0, AttrArchive},
      {"Q:\\Host\\Through", "/Host/Through", 0, AttrDirectory},
      {"Q:\\host\\through", "/Host/Through", 0, AttrDirectory},
      {"Q:\\Host\\Through\\..\\Config.1", "/Host/Config.1", 0, AttrArchive},
      {"Q:\\Host\\Dangling", "/Host/Dangling", 2, 0},
      {"Q:\\HOST\\DANGLING", "/Host/Dangling", 2, 0},
      {"Q:\\HOST\\DANGLING\\X", "/Host/Dangling/X", 3, 0},
      {"Q:\\HOST\\LOOP", "/Host/Loop", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(root + c.linux_path, MapPath(c.dos).path);
    std::uint16_t attributes = 0;
    EXPECT_EQ(c.result, GetFileAttributes(c.dos, attributes));
    EXPECT_EQ(c.attributes, attributes & ~AttrReadOnly);
  }
}

TEST_F(DosTest, FileAttributes) {
  struct Case {
    const char* dos;
    int result;
    std::uint16_t attributes;
  } cases[] = {
      {"Q:\\HOST\\CONFIG.1", 0, AttrArchive},
      {"Q:\\HOST\\SUB", 0, AttrDirectory},
      {"Q:\\HOST\\MISSING.1", 2, 0},
      {"Q:\\NODIR\\MISSING.1", 3, 0},
      {"Q:\\HOST\\CONFIG.1\\X", 3, 0},
      {"R:\\X", 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    std::uint16_t attributes = 0;
    EXPECT_EQ(c.result, GetFileAttributes(c.dos, attributes));
    if (c.result == 0) {
      EXPECT_EQ(c.attributes, attributes & ~AttrReadOnly);
    }
    EXPECT_EQ(0, attributes & AttrVolume);
  }
}

TEST_F(DosTest, BlockReadsAndWrites) {
  BlockFile file;
  file.Open("Q:\\HOST\\CONFIG.1", ModeReadWriteDenyNone);
  char buffer[4];
  file.ReadBlock(buffer, 4);
  EXPECT_EQ("0123", std::string(buffer, 4));
  file.WriteBlock("ab", 2);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ("0123ab6789", Slurp(root + "/Host/Config.1"));

  file.Create("Q:\\HOST\\NEW.DAT");
  file.WriteBlock("xyz", 3);
  file.Close();
  EXPECT_EQ("xyz", Slurp(root + "/Host/NEW.DAT"));
  file.Create("Q:\\HOST\\new.dat");  // the same file, truncated
  file.Close();
  EXPECT_EQ("", Slurp(root + "/Host/NEW.DAT"));
}

TEST_F(DosTest, FileErrorsAreRunTimeErrors) {
  struct Case {
    const char* what;
    int code;
    void (*body)(const std::string& root);
  } cases[] = {
      {"short read", 100,
       [](const std::string&) {
         BlockFile f;
         f.Open("Q:\\HOST\\CONFIG.1", ModeReadWriteCompat);
         char buffer[11];
         f.ReadBlock(buffer, sizeof buffer);
       }},
      {"missing file", 2,
       [](const std::string&) {
         BlockFile f;
         f.Open("Q:\\HOST\\MISSING.1", ModeReadWriteCompat);
       }},
      {"missing directory", 3,
       [](const std::string&) {
         BlockFile f;
         f.Create("Q:\\NODIR\\NEW.1");
       }},
      {"invalid drive", 15,
       [](const std::string&) {
         BlockFile f;
         f.Open("R:\\CONFIG.1", ModeReadWriteCompat);
       }},
      {"directory", 5,
       [](const std::string&) {
         BlockFile f;
         f.Open("Q:\\HOST\\SUB", 0);
       }},
      {"write to a file opened for reading", 5,
       [](const std::string&) {
         BlockFile f;
         f.Open("Q:\\HOST\\CONFIG.1", 0);
         f.WriteBlock("x", 1);
       }},
      {"append to a missing file", 2,
       [](const std::string&) {
         TextFile t;
         t.Append("Q:\\HOST\\NONE.TXT");
       }},
      {"write to a full disk", 101,
       [](const std::string&) {
         setenv("WQ_DRIVE_R", "/dev", 1);
         BlockFile f;
         f.Open("R:\\FULL", 1);
         f.WriteBlock("x", 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectHalt(c.code, [&] { c.body(root); });
  }
}

TEST_F(DosTest, ReplacingWritesAllOrNothing) {
  chmod((root + "/Host/Config.1").c_str(), 0640);
  {
    BlockFile file;
    file.CreateReplacing("Q:\\HOST\\CONFIG.1");
    file.WriteBlock("new record", 10);
    // Until Close the old file is untouched.
    EXPECT_EQ("0123456789", Slurp(root + "/Host/Config.1"));
    file.Close();
  }
  EXPECT_EQ("new record", Slurp(root + "/Host/Config.1"));
  EXPECT_EQ((std::vector<std::string>{"Config.1", "Sub"}), Entries(root + "/Host"));
  struct stat st;
  ASSERT_EQ(0, stat((root + "/Host/Config.1").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);

  // Abandoned before Close (a halt on the way): the old record stays.
  {
    BlockFile file;
    file.CreateReplacing("Q:\\HOST\\CONFIG.1");
    file.WriteBlock("half", 4);
  }
  EXPECT_EQ("new record", Slurp(root + "/Host/Config.1"));
  EXPECT_EQ((std::vector<std::string>{"Config.1", "Sub"}), Entries(root + "/Host"));
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
  return st;
}

// Writes "new record" over the record at `dos_path` the way the kit writes
// its record back; the exit code of a halt on the way, else 0.
int ReplaceRecord(const std::string& dos_path) {
  try {
    BlockFile file;
    file.CreateReplacing(dos_path);
    file.WriteBlock("new record", 10);
    file.Close();
  } catch (const ProgramHalt& halt) {
    return halt.exit_code;
  }
  return 0;
}

// The user a door runs as when the host's files belong to someone else.
constexpr uid_t DoorUid = 65534;
constexpr gid_t DoorGid = 65534;

// Runs `body` in a child process; the child's exit code (a halt's code, 0
// for a normal end), or 128 + the signal that ended it.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  EXPECT_EQ(pid, waitpid(pid, &status, 0));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same as DoorUid when the test runs as root.
int InChildProcess(const std::function<int()>& body) {
  return InChild([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(DoorGid) != 0 || setuid(DoorUid) != 0)) return 120;
    return body();
  });
}

// A record that is more than its bytes to the host keeps what it is.
TEST_F(DosTest, ReplacingKeepsSymlinksHardLinksAndTheOwner) {
  fs::create_directories(root + "/Real");
  Spit(root + "/Real/record", "0123456789");
  ASSERT_EQ(0, symlink("../Real/record", (root + "/Host/LINKED.1").c_str()));
  ASSERT_EQ(0, ReplaceRecord("Q:\\HOST\\LINKED.1"));
  EXPECT_TRUE(S_ISLNK(StatOf(root + "/Host/LINKED.1").st_mode)) << "the symlink stays a symlink";
  EXPECT_EQ("new record", Slurp(root + "/Real/record"));
  EXPECT_EQ((std::vector<std::string>{"record"}), Entries(root + "/Real"));

  ASSERT_EQ(0, link((root + "/Host/Config.1").c_str(), (root + "/Host/Other.1").c_str()));
  const ino_t inode = StatOf(root + "/Host/Config.1").st_ino;
  ASSERT_EQ(0, ReplaceRecord("Q:\\HOST\\CONFIG.1"));
  EXPECT_EQ("new record", Slurp(root + "/Host/Other.1")) << "the other name sees the new record";
  EXPECT_EQ(inode, StatOf(root + "/Host/Config.1").st_ino);
  EXPECT_EQ(2u, StatOf(root + "/Host/Config.1").st_nlink);
  EXPECT_EQ((std::vector<std::string>{"Config.1", "LINKED.1", "Other.1", "Sub"}), Entries(root + "/Host"));
}

// A record's target is found once a program and taken again; the host may
// move the record between the two, and the replacement follows it.
TEST_F(DosTest, ReplacingFollowsARecordMovedAfterItWasFirstFound) {
  struct Case {
    const char* what;
    void (*move)(const std::string& host);  // after the first look
    const char* written;                    // the file that gets the record, under Host
  } cases[] = {
      {"nothing moved", [](const std::string&) {}, "RECORD.1"},
      {"moved behind a symlink",
       [](const std::string& host) {
         ASSERT_EQ(0, rename((host + "/RECORD.1").c_str(), (host + "/Sub/moved").c_str()));
         ASSERT_EQ(0, symlink("Sub/moved", (host + "/RECORD.1").c_str()));
       },
       "Sub/moved"},
      {"symlink pointed elsewhere",
       [](const std::string& host) {
         Spit(host + "/Sub/other", "0123456789");
         ASSERT_EQ(0, unlink((host + "/RECORD.1").c_str()));
         ASSERT_EQ(0, symlink("Sub/other", (host + "/RECORD.1").c_str()));
       },
       "Sub/other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string host = root + "/Host";
    fs::remove_all(host + "/Sub");
    fs::create_directories(host + "/Sub");
    fs::remove(host + "/RECORD.1");
    Spit(host + "/RECORD.1", "0123456789");
    RemoveStaleReplacement("Q:\\HOST\\RECORD.1");
    c.move(host);
    ASSERT_EQ(0, ReplaceRecord("Q:\\HOST\\RECORD.1"));
    EXPECT_EQ("new record", Slurp(host + "/" + c.written));
    EXPECT_EQ("new record", Slurp(host + "/RECORD.1"));
    if (std::string(c.written) != "RECORD.1") {
      EXPECT_TRUE(S_ISLNK(StatOf(host + "/RECORD.1").st_mode)) << "the symlink stays a symlink";
    }
    EXPECT_EQ((std::vector<std::string>{"Config.1", "RECORD.1", "Sub"}), Entries(host));
  }
}

TEST_F(DosTest, ReplacingAsRootKeepsTheHostsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const std::string path = root + "/Host/Config.1";
  ASSERT_EQ(0, chown(path.c_str(), 4321, 4322));
  ASSERT_EQ(0, chmod(path.c_str(), 0604));
  const ino_t inode = StatOf(path).st_ino;
  ASSERT_EQ(0, ReplaceRecord("Q:\\HOST\\CONFIG.1"));
  const struct stat st = StatOf(path);
  EXPECT_NE(inode, st.st_ino) << "still replaced whole";
  EXPECT_EQ(4321u, st.st_uid);
  EXPECT_EQ(4322u, st.st_gid);
  EXPECT_EQ(0604u, st.st_mode & 07777);
  EXPECT_EQ("new record", Slurp(path));
}

// Where no file can take the record's place, it is rewritten where it is;
// as root the door runs as another user, whom the directory shuts out.
TEST_F(DosTest, ReplacingWhereNoNewFileCanTakeThePlace) {
  struct Case {
    const char* what;
    bool root_only;
    bool record_ours;       // the record belongs to the door's user
    mode_t directory_mode;
  } cases[] = {
      {"directory not writable", false, true, 0555},
      {"owner cannot be kept", true, false, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.root_only && geteuid() != 0) {
      std::cout << "skipped without root: " << c.what << "\n";
      continue;
    }
    const std::string dir = root + "/Host";
    const std::string path = dir + "/Config.1";
    Spit(path, std::string(20, 'o'));  // longer than the record: cut to it
    ASSERT_EQ(0, chmod(root.c_str(), 0755));
    ASSERT_EQ(0, chmod(path.c_str(), c.record_ours ? 0640 : 0666));
    if (geteuid() == 0) {
      ASSERT_EQ(0, chown(path.c_str(), c.record_ours ? DoorUid : 0, c.record_ours ? DoorGid : 0));
    }
    ASSERT_EQ(0, chmod(dir.c_str(), c.directory_mode));
    const struct stat before = StatOf(path);

    EXPECT_EQ(0, InChildProcess([] { return ReplaceRecord("Q:\\HOST\\CONFIG.1"); }));
    const struct stat after = StatOf(path);
    EXPECT_EQ("new record", Slurp(path));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ((std::vector<std::string>{"Config.1", "Sub"}), Entries(dir));
    ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  }
}

// A full disk has no room for a second copy of a record beside the old
// one, but the old one's own room takes the new contents.
TEST_F(DosTest, ReplacingOnAFullDiskRewritesInPlace) {
  const std::string dir = root + "/Host/Small";
  fs::create_directories(dir);
  testsupport::SmallDisk disk(dir, 16 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Spit(dir + "/RECORD.1", "old record and more");
  FileLock lock;
  ASSERT_TRUE(lock.Lock("Q:\\HOST\\SMALL\\RECORD.1"));
  ASSERT_TRUE(disk.FillUp("FILLER")) << disk.why();
  const ino_t inode = StatOf(dir + "/RECORD.1").st_ino;

  {
    BlockFile file;
    file.CreateReplacing("Q:\\HOST\\SMALL\\RECORD.1");
    file.WriteBlock("new record", 10);
    file.Close(lock);
  }
  EXPECT_EQ("new record", Slurp(dir + "/RECORD.1"));
  EXPECT_EQ(inode, StatOf(dir + "/RECORD.1").st_ino);
  EXPECT_EQ((std::vector<std::string>{"FILLER", "RECORD.1"}), Entries(dir)) << "the temporary is gone";
  EXPECT_TRUE(lock.IsHeld());
  FileLock other;
  EXPECT_FALSE(other.Lock("Q:\\HOST\\SMALL\\RECORD.1")) << "the record stays locked";

  // A new file has no old room: nothing is left of the attempt.
  EXPECT_EQ(101, ReplaceRecord("Q:\\HOST\\SMALL\\NEW.1"));
  EXPECT_EQ((std::vector<std::string>{"FILLER", "RECORD.1"}), Entries(dir));
}

// A FIFO or a device where a file is expected never holds the program: an
// open does not wait for the other end, and a record, a lock or a
// replacement takes nothing but a regular file.
TEST_F(DosTest, SpecialFilesAreNeverWaitedOn) {
  ASSERT_EQ(0, mkfifo((root + "/Host/PIPE.1").c_str(), 0600));
  ASSERT_EQ(0, symlink("/dev/zero", (root + "/Host/ZERO.1").c_str()));
  struct Case {
    const char* what;
    int code;
    void (*body)();
  } cases[] = {
      {"a FIFO as a record", 5,
       [] {
         BlockFile f;
         f.Open("Q:\\HOST\\PIPE.1", ModeReadWriteCompat, FileKind::Regular);
         char buffer[4];
         f.ReadBlock(buffer, sizeof buffer);
       }},
      {"a device behind a symlink as a record", 5,
       [] {
         BlockFile f;
         f.Open("Q:\\HOST\\ZERO.1", ModeReadWriteDenyNone, FileKind::Regular);
       }},
      {"a FIFO locked", 5,
       [] {
         FileLock lock;
         lock.Lock("Q:\\HOST\\PIPE.1");
       }},
      {"a FIFO replaced", 5,
       [] {
         BlockFile f;
         f.CreateReplacing("Q:\\HOST\\PIPE.1");
         f.WriteBlock("new record", 10);
         f.Close();
       }},
      {"a FIFO with no writer read as a file: a short read", 100,
       [] {
         BlockFile f;
         f.Open("Q:\\HOST\\PIPE.1", 0);
         char buffer[4];
         f.ReadBlock(buffer, sizeof buffer);
       }},
      {"a FIFO with no reader written as a file", 5,
       [] {
         BlockFile f;
         f.Open("Q:\\HOST\\PIPE.1", 1);
       }},
  };
  constexpr unsigned TimeLimitSeconds = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int code = InChild([&] {
      alarm(TimeLimitSeconds);
      try {
        c.body();
      } catch (const ProgramHalt& halt) {
        return halt.exit_code;
      }
      return 0;
    });
    EXPECT_EQ(c.code, code) << (code == 128 + SIGALRM ? "still waiting after the time limit" : "");
  }
  EXPECT_TRUE(S_ISFIFO(StatOf(root + "/Host/PIPE.1").st_mode));
  EXPECT_EQ((std::vector<std::string>{"Config.1", "PIPE.1", "Sub", "ZERO.1"}), Entries(root + "/Host"));
}

TEST_F(DosTest, StaleReplacementIsRemovedAndNothingElse) {
  const std::string dir = root + "/Host";
  Spit(dir + "/.Config.1.wqnew", "left by a killed program");
  Spit(dir + "/.Config.1.keep", "the host's");
  fs::create_directories(dir + "/.Sub.wqnew");  // not a file of ours
  RemoveStaleReplacement("Q:\\HOST\\CONFIG.1");
  RemoveStaleReplacement("Q:\\HOST\\SUB");
  EXPECT_EQ((std::vector<std::string>{".Config.1.keep", ".Sub.wqnew", "Config.1", "Sub"}), Entries(dir));

  // One left behind does not stop the next replacement.
  Spit(dir + "/.Config.1.wqnew", "left by a killed program");
  ASSERT_EQ(0, ReplaceRecord("Q:\\HOST\\CONFIG.1"));
  EXPECT_EQ("new record", Slurp(dir + "/Config.1"));
  EXPECT_EQ((std::vector<std::string>{".Config.1.keep", ".Sub.wqnew", "Config.1", "Sub"}), Entries(dir));

  // A symlink of that name is not ours either: the replacement goes in place.
  ASSERT_EQ(0, symlink("Sub", (dir + "/.Config.1.wqnew").c_str()));
  ASSERT_EQ(0, ReplaceRecord("Q:\\HOST\\CONFIG.1"));
  EXPECT_EQ("new record", Slurp(dir + "/Config.1"));
  EXPECT_TRUE(S_ISLNK(StatOf(dir + "/.Config.1.wqnew").st_mode));
}

// A record read under its lock is the file the lock holds, read from its
// start each time: a file put at the path since is not the one read, and
// the lock stays held after the read's close.
TEST_F(DosTest, AFileOpenedThroughItsLockIsTheLockedFile) {
  FileLock lock;
  ASSERT_TRUE(lock.Lock("Q:\\HOST\\CONFIG.1"));
  Spit(root + "/Host/Other.1", "abcdefghij");
  ASSERT_EQ(0, rename((root + "/Host/Other.1").c_str(), (root + "/Host/Config.1").c_str()));
  for (int read = 0; read < 2; ++read) {
    BlockFile file;
    file.Open(lock);
    char bytes[10] = {};
    file.ReadBlock(bytes, sizeof bytes);
    file.Close();
    EXPECT_EQ("0123456789", std::string(bytes, sizeof bytes)) << "read " << read;
  }
  EXPECT_TRUE(lock.IsHeld());
  FileLock other;
  EXPECT_TRUE(other.Lock("Q:\\HOST\\CONFIG.1")) << "the file at the path was never the locked one";
}

// The descriptors of this process on files that have no name any more.
int OpenNamelessFiles() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().ends_with(" (deleted)") && !ec) ++count;
  }
  return count;
}

FileLock* record_lock = nullptr;

void ReplaceRecordSyncingTheNameLater() {
  BlockFile file;
  file.CreateReplacing("Q:\\HOST\\CONFIG.1");
  file.WriteBlock("new record", 10);
  file.Close(*record_lock, NameSync::Later);
}

// With its name's sync left for later, a replacement is whole at the path
// and locked when Close returns; the old file, locked till then, is let go
// once the name is synced: by the program, or by its exit chain however it
// ends.
TEST_F(DosTest, ReplacingWithTheNameSyncedLater) {
  const std::string path = root + "/Host/Config.1";
  FileLock lock;
  FileLock other;
  record_lock = &lock;
  ASSERT_TRUE(lock.Lock("Q:\\HOST\\CONFIG.1"));
  const int nameless = OpenNamelessFiles();

  ReplaceRecordSyncingTheNameLater();
  EXPECT_EQ("new record", Slurp(path));
  EXPECT_EQ((std::vector<std::string>{"Config.1", "Sub"}), Entries(root + "/Host"));
  EXPECT_FALSE(other.Lock("Q:\\HOST\\CONFIG.1")) << "the new file is locked";
  EXPECT_EQ(nameless + 1, OpenNamelessFiles()) << "the old file is held until the name is synced";
  SyncReplacedNames();
  EXPECT_EQ(nameless, OpenNamelessFiles());
  EXPECT_FALSE(other.Lock("Q:\\HOST\\CONFIG.1"));

  Spit(path, "0123456789");
  EXPECT_EQ(4, RunProgram([] {
              ReplaceRecordSyncingTheNameLater();
              Halt(4);
            }));
  EXPECT_EQ("new record", Slurp(path));
  EXPECT_EQ(nameless, OpenNamelessFiles()) << "the exit chain synced the name";
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_FALSE(other.Lock("Q:\\HOST\\CONFIG.1"));
  record_lock = nullptr;
}

TEST_F(DosTest, OneLockHolderAtATime) {
  FileLock first;
  FileLock second;
  ASSERT_TRUE(first.Lock("Q:\\HOST\\CONFIG.1"));
  EXPECT_FALSE(second.Lock("q:\\host\\config.1"));
  EXPECT_FALSE(second.IsHeld());

  // Another open of the file, closed again, leaves the lock held.
  {
    BlockFile file;
    file.Open("Q:\\HOST\\CONFIG.1", ModeReadWriteCompat);
    file.Close();
  }
  EXPECT_FALSE(second.Lock("Q:\\HOST\\CONFIG.1"));

  // Replaced by its holder, the file at the path is locked from the start.
  {
    BlockFile file;
    file.CreateReplacing("Q:\\HOST\\CONFIG.1");
    file.WriteBlock("new record", 10);
    file.Close(first);
  }
  EXPECT_EQ("new record", Slurp(root + "/Host/Config.1"));
  EXPECT_TRUE(first.IsHeld());
  EXPECT_FALSE(second.Lock("Q:\\HOST\\CONFIG.1"));

  // A program started by the holder does not hold it: once the holder lets
  // go, another may lock while that program still runs.
  int keep_running[2];
  int exec_done[2];  // closes in the child when it has started the program
  ASSERT_EQ(0, pipe2(keep_running, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(exec_done, O_CLOEXEC));
  pid_t child = fork();
  if (child == 0) {
    dup2(keep_running[0], 0);
    execl("/bin/cat", "cat", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keep_running[0]);
  close(exec_done[1]);
  char byte;
  EXPECT_EQ(0, read(exec_done[0], &byte, 1));
  close(exec_done[0]);
  first.Release();
  EXPECT_TRUE(second.Lock("Q:\\HOST\\CONFIG.1"));
  EXPECT_FALSE(first.Lock("Q:\\HOST\\CONFIG.1"));
  close(keep_running[1]);
  waitpid(child, nullptr, 0);

  ExpectHalt(2, [] {
    FileLock lock;
    lock.Lock("Q:\\HOST\\MISSING.1");
  });
}

TEST_F(DosTest, TextAppendStartsAtTheEndOfFileMark) {
  std::string long_head(200, 'h');
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"mark at the end", "abc\x1a", "abcXY"},
      {"first mark in the tail", "abc\x1ajunk\x1a", "abcXY"},
      {"no mark", "abc", "abcXY"},
      {"mark before the last 128 bytes", "a\x1a" + long_head, "a\x1a" + long_head + "XY"},
      {"empty", "", "XY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(root + "/Host/cap.txt", c.before);
    TextFile text;
    text.Append("Q:\\HOST\\CAP.TXT");
    text.Write("X");
    text.Write("Y");
    text.Close();
    EXPECT_EQ(c.after, Slurp(root + "/Host/cap.txt"));
  }
}

TEST_F(DosTest, TextRewriteCreatesOrTruncates) {
  TextFile text;
  text.Rewrite("Q:\\HOST\\CONFIG.1");
  text.Write(std::string(300, 'x'));  // more than the buffer holds
  text.Write("!");
  text.Close();
  EXPECT_EQ(std::string(300, 'x') + "!", Slurp(root + "/Host/Config.1"));
}

TEST(CommandLineTest, ParamsAndEnvironment) {
  SetCommandLine({"/bin/door", "7", "extra"});
  EXPECT_EQ(2, ParamCount());
  EXPECT_EQ("/bin/door", ParamStr(0));
  EXPECT_EQ("7", ParamStr(1));
  EXPECT_EQ("", ParamStr(3));
  setenv("H1_TEST_VAR", "C:\\BBS", 1);
  EXPECT_EQ("C:\\BBS", GetEnv("H1_TEST_VAR"));
  unsetenv("H1_TEST_VAR");
  EXPECT_EQ("", GetEnv("H1_TEST_VAR"));
}

std::string exit_trace;
void ExitA() { exit_trace += "a"; }
void ExitB() { exit_trace += "b"; }
void HaltingExit() {
  exit_trace += "h";
  Halt(9);
}

TEST(ExitChainTest, RunsLastInFirstOutOnEveryWayOut) {
  struct Case {
    const char* what;
    void (*body)();
    int exit_code;
    const char* trace;
  } cases[] = {
      {"normal end", [] {}, 0, "ba"},
      {"halt", [] { Halt(3); }, 3, "ba"},
      {"run-time error", [] { RunError(101, "writing X"); }, 101, "ba"},
      {"out of memory", [] { throw std::bad_alloc(); }, 203, "ba"},
      {"halt in an exit procedure", [] { AddExitProc(HaltingExit); }, 9, "hba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exit_trace.clear();
    AddExitProc(ExitA);
    AddExitProc(ExitB);
    EXPECT_EQ(c.exit_code, RunProgram(c.body));
    EXPECT_EQ(c.trace, exit_trace);
    exit_trace.clear();
    RunExitProcs();  // the chain is empty afterwards
    EXPECT_EQ("", exit_trace);
  }
}

TEST(RunErrorTest, ReportGoesToStderr) {
  testing::internal::CaptureStderr();
  int code = RunProgram([] { RunError(100, "short read of /x"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(100, code);
  EXPECT_EQ("Runtime error 100: short read of /x\n", err);
}

// While stderr is the sysop's terminal, its lines wait for the terminal to
// be restored; a copy of what the local screen shows is not written at all,
// as the last screen left there shows it. Afterwards all goes at once.
TEST(RunErrorTest, OnTheSysopTerminalOnlyLinesTheScreenLacksComeAfterIt) {
  SetStderrIsSysopTerminal(true);
  testing::internal::CaptureStderr();
  RunProgram([] {
    WriteErrorLine("WQ_COM1: no interrupt taken");
    WriteRecordErrorLine("Failed to open port: 8906 (set WQ_COM1)");
    RunError(2);
  });
  EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "written while the terminal is drawn on";
  testing::internal::CaptureStderr();
  FlushErrorReports();
  EXPECT_EQ("WQ_COM1: no interrupt taken\nFailed to open port: 8906 (set WQ_COM1)\n",
            testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  WriteScreenCopyLine("Invalid Node Number!");
  EXPECT_EQ("Invalid Node Number!\n", testing::internal::GetCapturedStderr()) << "after the terminal is restored";
}

// Bytes from the host's records reach the sysop's terminal as text, never as
// its controls.
TEST(RunErrorTest, ControlBytesInTheReportAreEscaped) {
  using namespace std::string_literals;
  static const std::string detail = "path not found: C:\\A\x1b[2J\0B\r\x9b" "1m\x7f\x82"s;
  const std::string escaped = "path not found: C:\\A\\x1B[2J\\x00B\\x0D\\x9B1m\\x7F\\x82";
  testing::internal::CaptureStderr();
  RunProgram([] { RunError(3, detail); });
  EXPECT_EQ("Runtime error 3: " + escaped + "\n", testing::internal::GetCapturedStderr());
  // Held for the sysop's terminal as well.
  SetStderrIsSysopTerminal(true);
  testing::internal::CaptureStderr();
  WriteRecordErrorLine(detail);
  FlushErrorReports();
  EXPECT_EQ(escaped + "\n", testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace platform::dos
