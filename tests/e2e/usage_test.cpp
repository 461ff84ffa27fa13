// `--help` and `--version`, as every Linux program answers them: on stdout,
// exit 0, and for a door before anything of the machine starts.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

class Usage : public ::testing::TestWithParam<std::string> {};

TEST_P(Usage, HelpAndVersionGoToStdoutAndExit0) {
  const std::string& program = GetParam();
  ASSERT_TRUE(ProgramBuilt(program));
  ProcessOptions options;
  // No SYSTEM and a port no door could open: the answer needs neither.
  options.env = {{"WQ_COM1", "tty:/nonexistent"}};
  options.argv = {BinPath(program), "--version"};
  ProcessResult version = RunProcess(options);
  EXPECT_EQ(version.exit_code, 0) << version.Describe();
  EXPECT_EQ(version.out, program + " " + WQ_VERSION + "\n");
  EXPECT_EQ(version.err, "");

  options.argv = {BinPath(program), "--help"};
  ProcessResult help = RunProcess(options);
  EXPECT_EQ(help.exit_code, 0) << help.Describe();
  EXPECT_EQ(help.out.rfind("usage: " + program + " ", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Usage, ::testing::Values("wqhost", "thistlewhimsey", "pulso"));

}  // namespace
}  // namespace e2e
