#pragma once
// The options the program answers before it starts anything: --help and
// --version. Everything else is left to the application (the self-test flag)
// or to Qt (its own options). Any thread.

#include <string>

namespace shell {

struct CommandLine {
  bool help = false;
  bool version = false;
};

CommandLine parseCommandLine(int argc, const char* const* argv);
std::string usageText();
std::string versionText();

}  // namespace shell
