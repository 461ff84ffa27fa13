// A key the caller types before the door asks for it: the moment the door
// starts, its line already holds the key, and the door must read it when it
// comes to ask, however the key's arrival falls against the door's opening
// of its port.
#include <gtest/gtest.h>

#include "tests/e2e/caller_harness.h"

namespace e2e {
namespace {

// Many short sessions: the key lands at a different moment of the door's
// start-up in each.
constexpr int Sessions = 200;
// Counted from the prompt's last byte, so a slow start on a loaded machine
// is no loss: far beyond the banner's rest, a key still unread by then was
// let go by.
constexpr auto LostKeyWait = 3s;

// One session on a socket pair, the space that ends the pause sent at once.
// Returns whether the door read it; the caller's bytes must be exactly the
// banner with the prompt and its erasure either way.
::testing::AssertionResult KeyTypedAheadEndsThePause(const HostNode& node, const std::string& options, bool& read) {
  CallerEnd line;
  DoorProcess door;
  const std::vector<std::string> argv = {BinPath("thistlewhimsey"), std::to_string(node.node())};
  if (auto started = door.Start(argv, DoorLineEnvironment(node, "fd:" + std::to_string(line.DoorFd()) + options), line.DoorFd());
      !started) {
    return started;
  }
  line.CloseDoorEnd();
  if (auto sent = line.Send(" "); !sent) return sent;
  const PausedWisdom wisdom;
  CallerModel model = wisdom.UpToPrompt();
  line.ReadAtLeast(model.Sent().size(), 30s);
  read = line.ReadToEnd(LostKeyWait);
  if (!read) {
    // Typed again, as the caller would, so the session ends as it should.
    if (auto sent = line.Send(" "); !sent) return sent;
    if (!line.ReadToEnd(10s)) return ::testing::AssertionFailure() << "the line stayed open after a second key";
  }
  const ProcessResult result = door.Wait();
  if (result.exit_code != 0) return ::testing::AssertionFailure() << result.Describe();
  model.EndPause();
  wisdom.Rest(model, line.Received());
  return BytesEqual(model.Sent(), line.Received());
}

// The line's options after its descriptor: the UART takes the key as soon
// as the line offers it, or a character time after it started.
class TypedAhead : public ::testing::TestWithParam<const char*> {};

TEST_P(TypedAhead, AKeySentAsTheDoorStartsIsReadAtItsFirstPrompt) {
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  HostNode node;
  const PausedWisdom wisdom;
  ASSERT_TRUE(node.Init({"UserName=" + wisdom.before + "\\x01" + wisdom.after, "LocalMode=0", "ComPort=1",
                         "Emulation=ANS", "SecondsLeft=" + std::to_string(PausedSession::SecondsLeft)}));
  int lost = 0;
  for (int session = 0; session < Sessions; ++session) {
    bool read = false;
    ASSERT_TRUE(KeyTypedAheadEndsThePause(node, GetParam(), read)) << "session " << session + 1;
    if (!read) ++lost;
  }
  EXPECT_EQ(lost, 0) << "keys typed ahead and never read, of " << Sessions << " sessions";
}

INSTANTIATE_TEST_SUITE_P(Lines, TypedAhead, ::testing::Values("", ",paced"));

}  // namespace
}  // namespace e2e
