#include "shell/CommandLine.h"

#include <string_view>

#include "thrummer/BuildConfig.h"

namespace shell {

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i] ? argv[i] : "";
    if (argument == "--help" || argument == "-h") result.help = true;
    if (argument == "--version") result.version = true;
  }
  return result;
}

std::string usageText() {
  return "Usage: thrummer [--selftest] [--help] [--version]\n"
         "\n"
         "Makes everything the computer plays louder and equalised: a boost, a ten-band\n"
         "equaliser and a soft limiter over the mix of all other applications. Thrummer\n"
         "lives in the tray; click its icon (or launch it again) to open its panel.\n"
         "\n"
         "  --selftest   switch processing on, log the outcome after six seconds and quit;\n"
         "               exit status 0 when the engine was running, 1 when not.\n"
         "               THRUMMER_SELFTEST set to any value does the same.\n"
         "  --help       show this help and quit\n"
         "  --version    show the version and quit\n"
         "\n"
         "The log goes to the systemd journal; THRUMMER_LOG=stderr mirrors it to standard\n"
         "error. Settings live in $XDG_CONFIG_HOME/thrummer/settings.json. With the\n"
         "self-test, THRUMMER_PANEL_SCREENSHOT=<file.png> opens the panel and saves a\n"
         "picture of it when the result is logged.\n";
}

std::string versionText() {
  return std::string("thrummer ") + thrummer::build::kVersion + "\n";
}

}  // namespace shell
