#include "shell/CommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, HelpAndVersionAreRecognisedAnywhereAfterTheProgram) {
  struct Case {
    std::vector<const char*> argv;
    bool help;
    bool version;
  };
  const Case cases[] = {
      {{"thrummer"}, false, false},
      {{"thrummer", "--help"}, true, false},
      {{"thrummer", "-h"}, true, false},
      {{"thrummer", "--selftest", "--version"}, false, true},
      {{"--help"}, false, false},  // the program path is not an option
      {{"thrummer", "--helpme", "--VERSION"}, false, false},
  };
  for (const auto& c : cases) {
    const auto parsed = shell::parseCommandLine(int(c.argv.size()), c.argv.data());
    EXPECT_EQ(parsed.help, c.help) << c.argv.back();
    EXPECT_EQ(parsed.version, c.version) << c.argv.back();
  }
}

TEST(CommandLine, TextsNameTheOptionsAndTheVersion) {
  EXPECT_NE(shell::usageText().find("--selftest"), std::string::npos);
  EXPECT_NE(shell::usageText().find("THRUMMER_SELFTEST"), std::string::npos);
  EXPECT_EQ(shell::versionText(), "thrummer 0.1.0\n");
}

}  // namespace
