// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cmath>

#include "shell/AppDelegate.h"
#include "shell/ControlValues.h"
#include "shell/TrayStatus.h"
#include "thrummer/BuildConfig.h"

namespace shell {

namespace {

// The parser's own texts, so that our catalogue translates them too (Qt's
// catalogues are not always installed).
[[maybe_unused]] constexpr const char* kParserTexts[] = {
    QT_TRANSLATE_NOOP("QCommandLineParser", "Options:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Missing value after '%1'."),
};

// The texts are translated as the members are initialised, so an object built before a translator
// is installed keeps the untranslated ones. parseCommandLine and usageText each build their own,
// and parseCommandLine passes the members back to isSet() to ask what was given.
struct Options {
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QCoreApplication::translate("CommandLine", "Show this help and quit.")};
  QCommandLineOption version{
      {QStringLiteral("v"), QStringLiteral("version")},
      QCoreApplication::translate("CommandLine", "Show the version and quit.")};
  QCommandLineOption selfTest{
      QStringLiteral("selftest"),
      QCoreApplication::translate(
          "CommandLine",
          "Switch processing on, log the outcome after six seconds and quit; exit "
          "status 0 when the engine was running, 1 when not. THRUMMER_SELFTEST set to "
          "any value does the same.")};
  // The options for the running instance, one per row of the table.
  QList<QCommandLineOption> control;

  // Follows the order of the command table, which thereby sets the order in the help.
  Options() {
    for (const ControlCommand& command : controlCommands()) {
      QString help = QCoreApplication::translate("CommandLine", command.help);
      // The percent text carries %1 and %2 for the range, so the help shows the same limits that
      // kBoostRange holds.
      if (command.value == ControlCommand::Value::percent)
        help = help.arg(kBoostRange.lowerBound).arg(kBoostRange.upperBound);
      // A non-empty value name is what makes QCommandLineOption expect a value. A table row that
      // takes a value therefore needs one: with an empty name, the 150 of "--boost 150" would be
      // parsed as a stray argument and refused.
      if (command.value == ControlCommand::Value::none)
        control.append(QCommandLineOption(QLatin1String(command.option), help));
      else
        control.append(
            QCommandLineOption(QLatin1String(command.option), help,
                               QCoreApplication::translate("CommandLine", command.valueName)));
    }
  }

  QList<QCommandLineOption> all() const { return QList{help, version, selfTest} + control; }
};

// Shared by parseCommandLine and usageText, so that the help lists exactly the options the parser
// accepts.
void configure(QCommandLineParser& parser, const Options& options) {
  parser.setApplicationDescription(QCoreApplication::translate(
      "CommandLine",
      "Makes everything the computer plays louder and equalised: a boost, a ten-band "
      "equaliser and a soft limiter over the mix of all other applications. Thrummer "
      "lives in the tray; click its icon (or launch it again) to open its panel."));
  parser.addOptions(options.all());
}

// Breaks `text` into lines of at most `width` columns, each after `indent`.
QString wrap(const QString& text, int width, int indent = 0) {
  // Fills lines greedily, counting the margin in the width: with width 10 and indent 2, a line of
  // 4 characters still takes a word of 3 (2 + 4 + 1 + 3 = 10), while a word of 4 starts a new
  // line. Runs of spaces collapse to one, and empty text gives an empty result without a line end.
  QString out;
  QString line;
  const QString margin(indent, u' ');
  for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
    // The test for an empty line keeps a word wider than the whole width from producing a blank
    // line first; such a word gets a line of its own, uncut.
    if (!line.isEmpty() && margin.size() + line.size() + 1 + word.size() > width) {
      out += margin + line + u'\n';
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  if (!line.isEmpty()) out += margin + line + u'\n';
  return out;
}

// Starts from a fresh CommandLine, so requests collected before the error are dropped: one bad
// option means that none of the others is carried out.
CommandLine usageError(QString message) {
  CommandLine result;
  result.action = CommandLine::Action::usageError;
  result.error = std::move(message);
  return result;
}

QString quoted(const QString& text) {
  return u'"' + text + u'"';
}

// "--on, --off, ... and --list-presets".
QString controlOptionList() {
  QStringList names;
  for (const ControlCommand& command : controlCommands())
    names << QStringLiteral("--") + QLatin1String(command.option);
  // takeLast() needs at least one row in the command table.
  const QString lastName = names.takeLast();
  return QCoreApplication::translate("CommandLine", "%1 and %2")
      .arg(names.join(QStringLiteral(", ")), lastName);
}

}  // namespace

// The checks run in a fixed order: unknown options and missing values, stray arguments, help,
// version, and only then the control values. So "--help --boost abc" shows the help, "--help
// --nonsense" is a usage error, and help wins over version.
CommandLine parseCommandLine(const QStringList& arguments) {
  const Options options;
  QCommandLineParser parser;
  configure(parser, options);
  // parse() reports a failure by its result, where process() would print a message and end the
  // program itself.
  if (!parser.parse(arguments)) {
    if (!parser.unknownOptionNames().isEmpty()) {
      // Only the first unknown option is named. The parser gives it without dashes, so they are
      // put back by length: "x" becomes -x, "loud" becomes --loud.
      const QString name = parser.unknownOptionNames().constFirst();
      return usageError(QCoreApplication::translate("CommandLine", "unknown option %1 (see --help)")
                            .arg(name.size() == 1 ? u'-' + name : QStringLiteral("--") + name));
    }
    // The only other failure: an option without its value.
    return usageError(parser.errorText() + u' ' +
                      QCoreApplication::translate("CommandLine", "(see --help)"));
  }
  // After "--" everything is an argument; the self-test's own is still
  // recognised there, as anywhere on the command line.
  bool selfTestArgument = false;
  for (const QString& argument : parser.positionalArguments()) {
    if (argument == QLatin1String(kSelfTestArgument)) {
      selfTestArgument = true;
      continue;
    }
    return usageError(
        QCoreApplication::translate("CommandLine", "unexpected argument %1 (see --help)")
            .arg(quoted(argument)));
  }

  CommandLine result;
  if (parser.isSet(options.help)) {
    result.action = CommandLine::Action::help;
    return result;
  }
  if (parser.isSet(options.version)) {
    result.action = CommandLine::Action::version;
    return result;
  }
  result.selfTest = selfTestArgument || parser.isSet(options.selfTest);

  // optionNames() lists every occurrence in order; values(name) in the same
  // order, so the n-th --boost takes the n-th value.
  QHash<QString, int> seen;
  // Holds at most one request, however often --status was given.
  std::vector<ControlRequest> last;
  for (const QString& name : parser.optionNames()) {
    // For "--boost 120 --on --boost 150" the names are boost, on, boost and the occurrences 0, 0,
    // 1, so the second boost reads the value at index 1, which is 150.
    const int occurrence = seen[name]++;
    // An option outside the table, such as --selftest, matches no row and adds nothing.
    for (const ControlCommand& command : controlCommands()) {
      if (name != QLatin1String(command.option)) continue;
      // An option without a value has an empty values() list; value() then gives an empty string
      // instead of reading out of range, and checkControlValue accepts that for such a row.
      auto value = checkControlValue(command, parser.values(name).value(occurrence));
      if (auto* refusal = std::get_if<QString>(&value)) return usageError(*refusal);
      // The request keeps a pointer to the table row. That is sound because the table is static
      // and outlives each CommandLine.
      const ControlRequest request{&command, std::get<QVariant>(value)};
      if (command.action == ControlCommand::Action::printStatus) {
        // Once, after every change.
        if (last.empty()) last.push_back(request);
      } else {
        result.commands.push_back(request);
      }
    }
  }
  result.commands.insert(result.commands.end(), last.begin(), last.end());
  // Without control options the action stays at its default, run, with or without the self-test.
  if (!result.commands.empty()) {
    // Tested after the values, so a bad value is reported ahead of this conflict.
    if (result.selfTest)
      return usageError(QCoreApplication::translate(
          "CommandLine", "--selftest cannot be combined with options for a running Thrummer"));
    result.action = CommandLine::Action::control;
  }
  return result;
}

// Parses nothing: it takes the parser's help for the same options, then replaces its first line,
// inserts the description below that and appends the notes.
QString usageText() {
  const Options options;
  QCommandLineParser parser;
  configure(parser, options);
  // The parser wraps the option descriptions; the description and the notes
  // below are wrapped here, at the same 80 columns.
  parser.setApplicationDescription(QString());
  QString text = parser.helpText();
  // Its first line names the program by the path it was started with.
  const int firstBreak = int(text.indexOf(u'\n'));
  // The line break itself is left in place, since the insertion below searches for it again.
  text.replace(0, firstBreak,
               QCoreApplication::translate("QCommandLineParser", "Usage: %1")
                   .arg(QStringLiteral("thrummer ") +
                        QCoreApplication::translate("QCommandLineParser", "[options]")));
  // Inserts just past the end of the usage line; the leading line break leaves a blank line
  // between the two.
  text.insert(
      int(text.indexOf(u'\n')) + 1,
      u'\n' + wrap(QCoreApplication::translate(
                       "CommandLine",
                       "Makes everything the computer plays louder and equalised: a boost, "
                       "a ten-band equaliser and a soft limiter over the mix of all other "
                       "applications. Thrummer lives in the tray; click its icon (or launch "
                       "it again) to open its panel."),
                   80));
  // The option list is filled in before wrapping, so its length counts towards the 80 columns.
  text += u'\n' +
          wrap(QCoreApplication::translate(
                   "CommandLine",
                   "%1 act on the Thrummer already running in this session, in the order "
                   "given (--status last), as the panel would: each change is saved and shown. "
                   "Without a running Thrummer they exit with status 1; a bad value exits with "
                   "status 2. The same is on the session bus as org.thrummer.Thrummer1.")
                   .arg(controlOptionList()),
               80) +
          u'\n' +
          wrap(QCoreApplication::translate(
                   "CommandLine",
                   "The log goes to the systemd journal; THRUMMER_LOG=stderr mirrors it to "
                   "standard error. Settings live in $XDG_CONFIG_HOME/thrummer/settings.json. "
                   "With the self-test, THRUMMER_PANEL_SCREENSHOT=<file.png> opens the panel "
                   "and saves a picture of it when the result is logged."),
               80);
  return text;
}

QString versionText() {
  // The text brings its own line end, as usageText's does.
  return QStringLiteral("thrummer %1\n").arg(QString::fromUtf8(thrummer::build::kVersion));
}

}  // namespace shell
