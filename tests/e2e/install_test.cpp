// `cmake --install` as a packager runs it (DESTDIR, a prefix): the programs
// in bin/, their manual pages, each page well formed, and the settings page
// naming the same settings as the README.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* Groff = "/usr/bin/groff";

const std::vector<std::string> Programs = {"thistlewhimsey", "pulso", "wqhost"};
const std::vector<std::string> ManPages = {"man1/thistlewhimsey.1", "man1/pulso.1", "man1/wqhost.1",
                                           "man7/wyvernq-settings.7"};

// Installs the build under /usr in a staging directory.
::testing::AssertionResult Install(const TempDir& stage) {
  ProcessOptions options;
  options.argv = {WQ_CMAKE_COMMAND, "--install", WQ_BUILD_DIR, "--prefix", "/usr"};
  options.env = {{"DESTDIR", stage.path()}};
  ProcessResult install = RunProcess(options);
  if (install.exit_code != 0) return ::testing::AssertionFailure() << install.Describe();
  return ::testing::AssertionSuccess();
}

TEST(Install, PutsTheProgramsInBinAndTheManualPagesUnderDestdir) {
  for (const std::string& program : Programs) ASSERT_TRUE(ProgramBuilt(program));
  TempDir stage;
  ASSERT_TRUE(Install(stage));
  for (const std::string& program : Programs) {
    SCOPED_TRACE(program);
    const std::string installed = stage.File("usr/bin/" + program);
    ASSERT_EQ(::access(installed.c_str(), X_OK), 0) << installed << " is not an installed program";
    ProcessOptions version;
    version.argv = {installed, "--version"};
    EXPECT_EQ(RunProcess(version).out, program + " " + WQ_VERSION + "\n");
  }
  for (const std::string& page : ManPages) {
    SCOPED_TRACE(page);
    const std::string installed = stage.File("usr/share/man/" + page);
    const std::optional<std::string> text = ReadFile(installed);
    ASSERT_TRUE(text) << installed << " is not installed";
    // The title line names the page and its section, as man(1) looks it up.
    const fs::path name(page);
    std::string title = name.stem().string();
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(text->find(".TH " + title + " " + name.extension().string().substr(1) + " "), 0u) << *text;
  }
}

// groff with every warning on: a page that renders with none.
TEST(Install, EveryManualPageRendersWithoutWarnings) {
  if (::access(Groff, X_OK) != 0) GTEST_SKIP() << Groff << " is not installed";
  for (const std::string& page : ManPages) {
    SCOPED_TRACE(page);
    ProcessOptions render;
    render.argv = {Groff, "-man", "-Tutf8", "-ww", "-z", std::string(WQ_SOURCE_DIR) + "/man/" + fs::path(page).filename().string()};
    ProcessResult run = RunProcess(render);
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(run.err, "") << run.Describe();
  }
}

// The WQ_ names at the start of the lines that match `line`.
std::set<std::string> SettingNames(const std::string& text, const std::regex& line) {
  static const std::regex name("WQ_[A-Z0-9_]*");
  std::set<std::string> names;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) {
    std::smatch head;
    if (!std::regex_search(row, head, line)) continue;
    const std::string cell = head.str();
    for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it) names.insert(it->str());
  }
  return names;
}

TEST(Install, TheSettingsPageNamesTheReadmesSettings) {
  const std::string readme = ReadFile(std::string(WQ_SOURCE_DIR) + "/README.md").value_or("");
  const std::string page = ReadFile(std::string(WQ_SOURCE_DIR) + "/man/wyvernq-settings.7").value_or("");
  // README: the first cell of each row of the settings table; the page: the
  // tag of each entry.
  const std::set<std::string> in_readme = SettingNames(readme, std::regex("^\\| `WQ_[^|]*"));
  const std::set<std::string> in_page = SettingNames(page, std::regex("^\\.BR? WQ_.*"));
  EXPECT_GE(in_readme.size(), 10u);
  EXPECT_EQ(in_readme, in_page);

  // The lines and the options of WQ_COMn the README names as plain words
  // (`stdio`, `telnet`, `delbs`...) are entries of the page too.
  const std::size_t row = readme.find("\n| `WQ_COM1`");
  ASSERT_NE(row, std::string::npos);
  const std::string com = readme.substr(row + 1, readme.find('\n', row + 1) - row - 1);
  const std::regex word("`([a-z0-9]+)`");
  int words = 0;
  for (std::sregex_iterator it(com.begin(), com.end(), word), end; it != end; ++it, ++words) {
    const std::string name = (*it)[1].str();
    EXPECT_TRUE(std::regex_search(page, std::regex("\\n\\.BR? " + name + "\\b"))) << name << " is not on the page";
  }
  EXPECT_GE(words, 6);
}

}  // namespace
}  // namespace e2e
