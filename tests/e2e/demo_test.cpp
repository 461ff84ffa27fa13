// The README's first command ends in tools/demo: the wisdom door for a demo
// caller through the host simulator, on a real terminal. Its greeting stays
// within the 80 columns, and it leaves nothing behind in the temporary
// directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/harness.h"
#include "tests/e2e/tmux_harness.h"

namespace e2e {
namespace {

TEST(Demo, GreetsOnOneLineAndLeavesNoTemporaryDirectory) {
  E2E_REQUIRE_TMUX();
  ASSERT_TRUE(ProgramBuilt("thistlewhimsey"));
  ASSERT_TRUE(ProgramBuilt("wqhost"));
  TempDir tmp;
  TmuxTerminal terminal;
  ASSERT_TRUE(terminal.Start({std::string(WQ_SOURCE_DIR) + "/tools/demo"},
                             {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.path()}, {"WQ_DEMO_BIN", WQ_BIN_DIR}}, -1,
                             0));
  EXPECT_EQ(terminal.WaitForExit(), 0) << ShowRows(terminal.Screen());
  const TerminalRows rows = terminal.Screen();
  bool greeted_on_one_line = false;
  for (const std::string& row : rows) {
    greeted_on_one_line |= row.find("Remember Demo User...") != std::string::npos && row.find("__/\\__") != std::string::npos;
  }
  EXPECT_TRUE(greeted_on_one_line) << ShowRows(rows);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the demo left something in " << tmp.path();
}

}  // namespace
}  // namespace e2e
