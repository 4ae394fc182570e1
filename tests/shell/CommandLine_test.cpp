// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

using shell::CommandLine;

// "option=value" for each parsed request, in order.
QStringList requests(const CommandLine& parsed) {
  // An option without a value has an invalid variant and prints bare, as in "off". An empty but
  // valid value keeps its equals sign, so "device=" can be told from a missing value.
  QStringList out;
  for (const auto& request : parsed.commands)
    out << QString::fromLatin1(request.command->option) +
               (request.value.isValid() ? u'=' + request.value.toString() : QString());
  return out;
}

// The parser expects the program name as the first element, as in argv. The list is taken by
// value, so the caller's stays as it was.
CommandLine parse(QStringList arguments) {
  arguments.prepend("thrummer");
  return shell::parseCommandLine(arguments);
}

// A row also checks that an error text is present exactly when the action is usageError.
TEST(CommandLine, RecognisesItsOptionsAndRefusesEverythingElse) {
  struct Case {
    QStringList arguments;
    CommandLine::Action action;
    bool selfTest;
  };
  using A = CommandLine::Action;
  // Version beats --selftest, and selfTest is then false. Matching is exact: another letter case,
  // a single dash, a longer word or an added "=yes" is refused. --on with --selftest is refused
  // too, since a remote command and a self-test cannot share one command line.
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

// Commands are kept in the order given, repeats included: both boosts and both devices survive.
// Status is the exception: it is asked for first and again later, yet appears once, at the end.
// Values arrive converted, "150%" as 150, "on" as true and "default" as an empty device.
TEST(CommandLine, RemoteOptionsKeepTheirOrderWithStatusLast) {
  const CommandLine parsed =
      parse({"--status", "--boost", "150%", "--off", "--preset=Bass Boost", "--eq", "on", "--boost",
             "90", "--device", "default", "--toggle", "--list-devices", "--status", "--device",
             "hdmi", "--on", "--list-presets"});
  ASSERT_EQ(parsed.action, CommandLine::Action::control) << parsed.error.toStdString();
  EXPECT_EQ(requests(parsed), (QStringList{"boost=150", "off", "preset=Bass Boost", "eq=true",
                                           "boost=90", "device=", "toggle", "list-devices",
                                           "device=hdmi", "on", "list-presets", "status"}));
}

// Behind "--" the exact word --selftest still starts the self-test, while other words there are
// plain arguments and are refused, even one that names a valid option such as --on.
TEST(CommandLine, TheSelfTestArgumentCountsAfterTheEndOfOptions) {
  const CommandLine parsed = parse({"--", "--selftest"});
  EXPECT_EQ(parsed.action, CommandLine::Action::run) << parsed.error.toStdString();
  EXPECT_TRUE(parsed.selfTest);
  EXPECT_EQ(parse({"--", "--selftest", "x"}).error, "unexpected argument \"x\" (see --help)");
  EXPECT_EQ(parse({"--", "--on"}).error, "unexpected argument \"--on\" (see --help)");
  // The ban on mixing a remote command with the self-test holds across "--" as well.
  EXPECT_EQ(parse({"--on", "--", "--selftest"}).action, CommandLine::Action::usageError);
}

// Messages are compared whole. The boost limits are inclusive: 24.9 and 301 are refused, while 25
// and 300 pass at the end of the test. A preset name of one space counts as no name, and a name
// with a line break is refused.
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
      {{"--preset", " "}, "--preset takes a name"},
      {{"--device", ""}, "--device takes a device's UID or default"},
      {{"--preset", "Rock\nstatus"}, "--preset takes one line, not several"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const CommandLine parsed = parse(c.arguments);
    EXPECT_EQ(parsed.action, CommandLine::Action::usageError);
    EXPECT_EQ(parsed.error.toStdString(), c.error);
  }
  EXPECT_EQ(parse({"--boost", "25"}).commands[0].value, 25.0);
  EXPECT_EQ(parse({"--boost", "300"}).commands[0].value, 300.0);
}

TEST(CommandLine, HelpIsWrappedAtEightyColumnsAndNamesEveryOption) {
  const QString help = shell::usageText();
  // Splitting removes the newline, so a line may have 80 characters of its own. The size counts
  // UTF-16 units.
  for (const QString& line : help.split('\n')) EXPECT_LE(line.size(), 80) << line.toStdString();
  for (const char* option :
       {"--selftest", "THRUMMER_SELFTEST", "--on", "--off", "--toggle", "--boost <PERCENT>",
        "--preset <NAME>", "--eq <on|off>", "--device <UID|default>", "--status", "--list-devices",
        "--list-presets", "--help", "--version"})
    EXPECT_TRUE(help.contains(option)) << option;
  EXPECT_TRUE(help.startsWith("Usage: thrummer [options]\n"));
  EXPECT_EQ(shell::versionText(), "thrummer 0.1.0\n");
}

}  // namespace

namespace {

QString readFile(const char* name) {
  // The directory comes from a macro that must expand to a string literal, because it is joined to
  // "/" at compile time.
  QFile file(QStringLiteral(THRUMMER_PACKAGING_DIR "/") + QLatin1String(name));
  // A file that cannot be opened reads as empty text, which is why the callers assert that the
  // text is not empty before searching it.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The table stores names without dashes; they are added here to match what the documents show. A
// set makes the comparisons independent of order.
QSet<QString> tableOptions() {
  QSet<QString> options;
  for (const auto& command : shell::controlCommands())
    options << QStringLiteral("--") + QLatin1String(command.option);
  return options;
}

// The man page's and the completion's views of the options that act on the
// running instance, held to the one table.
TEST(CommandLine, TheManPageAndTheCompletionsListTheTablesOptions) {
  const QString page = readFile("thrummer.1");
  ASSERT_FALSE(page.isEmpty());
  // The man page: the option headings (the line after .TP) of the section on
  // the running instance, and the synopsis.
  const qsizetype from = page.indexOf(QStringLiteral("\n.SS Controlling the running Thrummer"));
  // Without the section heading the index is -1 and the slice below would be meaningless, so the
  // test stops here.
  ASSERT_GE(from, 0);
  const qsizetype to = page.indexOf(QStringLiteral("\n.SH"), from);
  const QStringList lines = page.mid(from, to - from).split(u'\n');
  QSet<QString> documented;
  // Hyphens are escaped in the page source, so the option list-devices appears as
  // \-\-list\-devices. The group captures list\-devices, and the loop below turns that back into
  // --list-devices.
  const QRegularExpression option(QStringLiteral("\\\\-\\\\-([a-z-]+(\\\\-[a-z]+)*)"));
  // Starts at 1 because each step looks at the line before it.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (lines[i - 1] != QLatin1String(".TP")) continue;
    // Takes every match on the heading line, so one heading may document several options.
    for (const auto& match : option.globalMatch(lines[i]))
      documented << QStringLiteral("--") + match.captured(1).replace(QStringLiteral("\\-"), "-");
  }
  // Equality works both ways: an option missing from the page fails, and so does one the table no
  // longer has.
  EXPECT_EQ(documented, tableOptions());
  const QString synopsis = page.mid(page.indexOf(".SH SYNOPSIS"),
                                    page.indexOf(".SH DESCRIPTION") - page.indexOf(".SH SYNOPSIS"));
  for (const QString& name : tableOptions()) {
    QString roff = name;
    // The synopsis uses the same escaping, so the name is escaped before the search.
    roff.replace(u'-', QStringLiteral("\\-"));
    EXPECT_TRUE(synopsis.contains(roff)) << "synopsis lacks " << name.toStdString();
  }

  // The completion: its list of options, and a case for each option that
  // takes a value, with the table's words in it.
  const QString completion = readFile("completions/thrummer");
  ASSERT_FALSE(completion.isEmpty());
  // Finds the completion's word list by its form: a single-quoted compgen list that starts with
  // --selftest. Moving another word to the front would make the test fail here.
  const QRegularExpression words(QStringLiteral("compgen -W '(--selftest[^']*)'"));
  const auto listed = words.match(completion);
  ASSERT_TRUE(listed.hasMatch());
  QSet<QString> offered;
  for (const QString& word :
       listed.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    offered << word;
  // These three are not remote commands, so they are added to the table's options before
  // comparing.
  const QSet<QString> always{"--selftest", "--help", "--version"};
  EXPECT_EQ(offered, tableOptions() + always);
  for (const auto& command : shell::controlCommands()) {
    // An option without a value has nothing to complete and needs no case.
    if (command.value == shell::ControlCommand::Value::none) continue;
    const QString label = QStringLiteral("--") + QLatin1String(command.option);
    // Looks for a shell case label at the start of a line, alone or among alternatives, such as
    // "--eq)" or "-x | --eq)". The option name is escaped so that it is matched literally.
    const qsizetype at = completion.indexOf(
        QRegularExpression(QStringLiteral("\\n\\s*(\\S+ \\| )*") +
                           QRegularExpression::escape(label) + QStringLiteral("( \\| \\S+)*\\)")));
    ASSERT_GE(at, 0) << "no case for " << label.toStdString();
    // The case body runs from the label to the next ";;", so words offered for another option do
    // not count.
    const QString body = completion.mid(at, completion.indexOf(";;", at) - at);
    for (const QString& word :
         QString::fromLatin1(command.completions).split(u' ', Qt::SkipEmptyParts)) {
      // The table's words are literal except for two markers: @presets and @devices stand for
      // lists fetched at run time, so the body must mention --list-presets or --list-devices
      // instead.
      const QString needed = word == QLatin1String("@presets")   ? QStringLiteral("--list-presets")
                             : word == QLatin1String("@devices") ? QStringLiteral("--list-devices")
                                                                 : word;
      EXPECT_TRUE(body.contains(needed))
          << label.toStdString() << " does not offer " << needed.toStdString();
    }
  }
}

}  // namespace
