// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using shell::CommandLine;
using shell::RemoteCommand;
using Verb = RemoteCommand::Verb;

CommandLine parse(QStringList arguments) {
  arguments.prepend("thrummer");
  return shell::parseCommandLine(arguments);
}

TEST(CommandLine, RecognisesItsOptionsAndRefusesEverythingElse) {
  struct Case {
    QStringList arguments;
    CommandLine::Action action;
    bool selfTest;
  };
  using A = CommandLine::Action;
  const Case cases[] = {
      {{}, A::run, false},
      {{"--help"}, A::help, false},
      {{"-h"}, A::help, false},
      {{"--selftest", "--version"}, A::version, false},
      {{"-v"}, A::version, false},
      {{"--selftest"}, A::run, true},
      {{"--helpme"}, A::usageError, false},
      {{"--VERSION"}, A::usageError, false},
      {{"--selftest=yes"}, A::usageError, false},
      {{"-selftest"}, A::usageError, false},
      {{"--bogus"}, A::usageError, false},
      {{"stray"}, A::usageError, false},
      {{"--boost"}, A::usageError, false},
      {{"--on", "--selftest"}, A::usageError, false},
      {{"--status"}, A::control, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const CommandLine parsed = parse(c.arguments);
    EXPECT_EQ(parsed.action, c.action) << parsed.error.toStdString();
    EXPECT_EQ(parsed.selfTest, c.selfTest);
    EXPECT_EQ(parsed.error.isEmpty(), c.action != A::usageError);
  }
  EXPECT_EQ(parse({"--bogus"}).error, "unknown option --bogus (see --help)");
  EXPECT_EQ(parse({"-x"}).error, "unknown option -x (see --help)");
}

TEST(CommandLine, RemoteOptionsKeepTheirOrderWithStatusLast) {
  const CommandLine parsed =
      parse({"--status", "--boost", "150%", "--off", "--preset=Bass Boost", "--eq", "on", "--boost",
             "90", "--device", "default", "--toggle", "--on"});
  ASSERT_EQ(parsed.action, CommandLine::Action::control) << parsed.error.toStdString();
  EXPECT_EQ(parsed.commands, (std::vector<RemoteCommand>{{Verb::boost, "150"},
                                                         {Verb::off, {}},
                                                         {Verb::preset, "Bass Boost"},
                                                         {Verb::eq, "on"},
                                                         {Verb::boost, "90"},
                                                         {Verb::device, "default"},
                                                         {Verb::toggle, {}},
                                                         {Verb::on, {}},
                                                         {Verb::status, {}}}));
  for (const auto& command : parsed.commands)
    EXPECT_EQ(shell::decodeRemoteCommand(shell::encodeRemoteCommand(command)), command);
}

TEST(CommandLine, BadValuesNameWhatIsValid) {
  struct Case {
    QStringList arguments;
    const char* error;
  };
  const Case cases[] = {
      {{"--boost", "301"}, "--boost takes a percentage from 25 to 300, not \"301\""},
      {{"--boost", "24.9"}, "--boost takes a percentage from 25 to 300, not \"24.9\""},
      {{"--boost", "loud"}, "--boost takes a percentage from 25 to 300, not \"loud\""},
      {{"--boost", "nan"}, "--boost takes a percentage from 25 to 300, not \"nan\""},
      {{"--eq", "yes"}, "--eq takes on or off, not \"yes\""},
      {{"--preset", " "}, "--preset takes a preset's name"},
      {{"--device", ""}, "--device takes a device's UID or default"},
      {{"--preset", "Rock\nstatus"}, "--preset takes one line, not several"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const CommandLine parsed = parse(c.arguments);
    EXPECT_EQ(parsed.action, CommandLine::Action::usageError);
    EXPECT_EQ(parsed.error.toStdString(), c.error);
  }
  EXPECT_EQ(parse({"--boost", "25"}).commands[0].argument, "25");
  EXPECT_EQ(parse({"--boost", "300"}).commands[0].argument, "300");
}

TEST(CommandLine, RequestsThatDoNotDecode) {
  for (const char* line : {"", "on now", "boost", "boost ", "volume 3", "ON", "status "})
    EXPECT_FALSE(shell::decodeRemoteCommand(line).has_value()) << line;
}

TEST(CommandLine, HelpIsWrappedAtEightyColumnsAndNamesEveryOption) {
  const QString help = shell::usageText();
  for (const QString& line : help.split('\n')) EXPECT_LE(line.size(), 80) << line.toStdString();
  for (const char* option : {"--selftest", "THRUMMER_SELFTEST", "--on", "--off", "--toggle",
                             "--boost <PERCENT>", "--preset <NAME>", "--eq <on|off>",
                             "--device <UID|default>", "--status", "--help", "--version"})
    EXPECT_TRUE(help.contains(option)) << option;
  EXPECT_TRUE(help.startsWith("Usage: thrummer [options]\n"));
  EXPECT_EQ(shell::versionText(), "thrummer 0.1.0\n");
}

}  // namespace
