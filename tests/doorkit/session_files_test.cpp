// The start-up and shutdown with the node's records on disk: the node's
// record is held for the session, so a second start-up on it is refused
// before it touches anything, and a temporary a killed door left is cleared.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "doorkit/host_records.h"
#include "doorkit/session.h"
#include "kit_fixture.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/dos_program.h"

namespace doorkit::testing {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;

class SessionFiles : public KitFixture {
 protected:
  void SetUp() override {
    KitFixture::SetUp();
    NodeConfigImage config;
    config.SetString(node_config::DoorInfoPath, node_config::DoorInfoPathCapacity, dir_.string());
    config.SetString(node_config::CapturePath, node_config::CapturePathCapacity, dir_.string());
    Write("CONFIG.1", config.bytes);
    DoorInfoImage record;
    record.SetFlag(door_info::LocalMode, true);
    record.SetFlag(door_info::CaptureOn, true);
    record.SetInt32(door_info::SecondsLeft, 600);
    Write("WQDOOR.1", record.bytes);
    original_ = Read("WQDOOR.1");
    dos::SetCommandLine({"door", "1"});
    setenv("SYSTEM", dir_.c_str(), 1);
  }
  void TearDown() override {
    ResetKitState();
    unsetenv("SYSTEM");
    KitFixture::TearDown();
  }

  template <typename Bytes>
  void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string RecordPath() const { return (dir_ / "WQDOOR.1").string(); }

  static int StartupExitCode() {
    try {
      DoorStartup();
    } catch (const dos::ProgramHalt& halt) {
      return halt.exit_code;
    }
    return -1;
  }

  std::string original_;
};

TEST_F(SessionFiles, TheSessionHoldsItsNodesRecordToTheEnd) {
  ASSERT_EQ(-1, StartupExitCode());
  dos::FileLock other;
  EXPECT_FALSE(other.Lock(RecordPath())) << "held after the start-up";
  DoorShutdown();
  EXPECT_FALSE(other.Lock(RecordPath())) << "held after the shutdown, until the program ends";
  ResetKitState();
  EXPECT_TRUE(other.Lock(RecordPath()));
}

TEST_F(SessionFiles, BusyNodeIsRefusedBeforeAnythingIsTouched) {
  dos::FileLock running;
  ASSERT_TRUE(running.Lock(RecordPath()));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(32, StartupExitCode());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string message = "Runtime error 32: another door is running on node 1 (" + dir_.string() +
                              "\\WQDOOR.1 is locked)";
  EXPECT_EQ(message + "\n", err);
  EXPECT_EQ(message.substr(0, 80), RowText(1));
  EXPECT_EQ(original_, Read("WQDOOR.1"));
  EXPECT_FALSE(fs::exists(dir_ / "WQCAP1.CAP")) << "the capture file is not opened";
}

TEST_F(SessionFiles, StartupClearsTheTemporaryAKilledDoorLeft) {
  Write(".WQDOOR.1.wqnew", std::string("half a record"));
  ASSERT_EQ(-1, StartupExitCode());
  EXPECT_FALSE(fs::exists(dir_ / ".WQDOOR.1.wqnew"));
  DoorShutdown();
  EXPECT_EQ(original_.size(), Read("WQDOOR.1").size());
  EXPECT_FALSE(fs::exists(dir_ / ".WQDOOR.1.wqnew"));
}

}  // namespace
}  // namespace doorkit::testing
