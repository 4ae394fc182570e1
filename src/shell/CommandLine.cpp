// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cmath>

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
  QCommandLineOption on{QStringLiteral("on"),
                        QCoreApplication::translate("CommandLine", "Switch processing on.")};
  QCommandLineOption off{QStringLiteral("off"),
                         QCoreApplication::translate("CommandLine", "Switch processing off.")};
  QCommandLineOption toggle{
      QStringLiteral("toggle"),
      QCoreApplication::translate("CommandLine", "Switch processing on or off.")};
  QCommandLineOption boost{
      QStringLiteral("boost"),
      QCoreApplication::translate("CommandLine", "Set the boost, %1 to %2 (100 is unity).")
          .arg(kBoostRange.lowerBound)
          .arg(kBoostRange.upperBound),
      QCoreApplication::translate("CommandLine", "PERCENT")};
  QCommandLineOption preset{
      QStringLiteral("preset"),
      QCoreApplication::translate("CommandLine",
                                  "Apply an equaliser preset by its name, e.g. \"Rock\"."),
      QCoreApplication::translate("CommandLine", "NAME")};
  QCommandLineOption eq{
      QStringLiteral("eq"),
      QCoreApplication::translate("CommandLine", "Switch the equaliser on or off."),
      QStringLiteral("on|off")};
  QCommandLineOption device{
      QStringLiteral("device"),
      QCoreApplication::translate("CommandLine",
                                  "Play on the device with this UID, or follow the system "
                                  "default."),
      QCoreApplication::translate("CommandLine", "UID|default")};
  QCommandLineOption status{
      QStringLiteral("status"),
      QCoreApplication::translate("CommandLine", "Print the state, one \"key: value\" per line.")};

  QList<QCommandLineOption> all() const {
    return {help, version, selfTest, on, off, toggle, boost, preset, eq, device, status};
  }
};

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
  QString out;
  QString line;
  const QString margin(indent, u' ');
  for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
    if (!line.isEmpty() && margin.size() + line.size() + 1 + word.size() > width) {
      out += margin + line + u'\n';
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  if (!line.isEmpty()) out += margin + line + u'\n';
  return out;
}

std::optional<double> parsePercent(QString text) {
  text = text.trimmed();
  if (text.endsWith(u'%')) text.chop(1);
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

CommandLine usageError(QString message) {
  CommandLine result;
  result.action = CommandLine::Action::usageError;
  result.error = std::move(message);
  return result;
}

QString quoted(const QString& text) {
  return u'"' + text + u'"';
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
  const Options options;
  QCommandLineParser parser;
  configure(parser, options);
  if (!parser.parse(arguments)) {
    if (!parser.unknownOptionNames().isEmpty()) {
      const QString name = parser.unknownOptionNames().constFirst();
      return usageError(QCoreApplication::translate("CommandLine", "unknown option %1 (see --help)")
                            .arg(name.size() == 1 ? u'-' + name : QStringLiteral("--") + name));
    }
    // The only other failure: an option without its value.
    return usageError(parser.errorText() + u' ' +
                      QCoreApplication::translate("CommandLine", "(see --help)"));
  }
  if (!parser.positionalArguments().isEmpty())
    return usageError(
        QCoreApplication::translate("CommandLine", "unexpected argument %1 (see --help)")
            .arg(quoted(parser.positionalArguments()[0])));

  CommandLine result;
  if (parser.isSet(options.help)) {
    result.action = CommandLine::Action::help;
    return result;
  }
  if (parser.isSet(options.version)) {
    result.action = CommandLine::Action::version;
    return result;
  }
  result.selfTest = parser.isSet(options.selfTest);

  // optionNames() lists every occurrence in order; values(name) in the same
  // order, so the n-th --boost takes the n-th value.
  QHash<QString, int> seen;
  bool status = false;
  using Verb = RemoteCommand::Verb;
  for (const QString& name : parser.optionNames()) {
    const int occurrence = seen[name]++;
    auto value = [&] { return parser.values(name).value(occurrence); };
    if (value().contains(u'\n'))
      return usageError(
          QCoreApplication::translate("CommandLine", "--%1 takes one line, not several").arg(name));
    if (name == QLatin1String("on")) {
      result.commands.push_back({Verb::on, {}});
    } else if (name == QLatin1String("off")) {
      result.commands.push_back({Verb::off, {}});
    } else if (name == QLatin1String("toggle")) {
      result.commands.push_back({Verb::toggle, {}});
    } else if (name == QLatin1String("boost")) {
      const auto percent = parsePercent(value());
      if (!percent || *percent < kBoostRange.lowerBound || *percent > kBoostRange.upperBound)
        return usageError(QCoreApplication::translate(
                              "CommandLine", "--boost takes a percentage from %1 to %2, not %3")
                              .arg(kBoostRange.lowerBound)
                              .arg(kBoostRange.upperBound)
                              .arg(quoted(value())));
      result.commands.push_back({Verb::boost, QString::number(*percent, 'g', 17)});
    } else if (name == QLatin1String("preset")) {
      if (value().trimmed().isEmpty())
        return usageError(
            QCoreApplication::translate("CommandLine", "--preset takes a preset's name"));
      result.commands.push_back({Verb::preset, value()});
    } else if (name == QLatin1String("eq")) {
      if (value() != QLatin1String("on") && value() != QLatin1String("off"))
        return usageError(QCoreApplication::translate("CommandLine", "--eq takes on or off, not %1")
                              .arg(quoted(value())));
      result.commands.push_back({Verb::eq, value()});
    } else if (name == QLatin1String("device")) {
      if (value().trimmed().isEmpty())
        return usageError(
            QCoreApplication::translate("CommandLine", "--device takes a device's UID or default"));
      result.commands.push_back({Verb::device, value()});
    } else if (name == QLatin1String("status")) {
      status = true;
    }
  }
  if (status) result.commands.push_back({Verb::status, {}});
  if (!result.commands.empty()) {
    if (result.selfTest)
      return usageError(QCoreApplication::translate(
          "CommandLine", "--selftest cannot be combined with options for a running Thrummer"));
    result.action = CommandLine::Action::control;
  }
  return result;
}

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
  text.replace(0, firstBreak,
               QCoreApplication::translate("QCommandLineParser", "Usage: %1")
                   .arg(QStringLiteral("thrummer ") +
                        QCoreApplication::translate("QCommandLineParser", "[options]")));
  text.insert(
      int(text.indexOf(u'\n')) + 1,
      u'\n' + wrap(QCoreApplication::translate(
                       "CommandLine",
                       "Makes everything the computer plays louder and equalised: a boost, "
                       "a ten-band equaliser and a soft limiter over the mix of all other "
                       "applications. Thrummer lives in the tray; click its icon (or launch "
                       "it again) to open its panel."),
                   80));
  text += u'\n' +
          wrap(QCoreApplication::translate(
                   "CommandLine",
                   "--on, --off, --toggle, --boost, --preset, --eq, --device and --status act on "
                   "the Thrummer already running in this session, in the order given (--status "
                   "last), as the panel would: each change is saved and shown. Without a running "
                   "Thrummer they exit with status 1; a bad value exits with status 2."),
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
  return QStringLiteral("thrummer %1\n").arg(QString::fromUtf8(thrummer::build::kVersion));
}

QString encodeRemoteCommand(const RemoteCommand& command) {
  using Verb = RemoteCommand::Verb;
  switch (command.verb) {
    case Verb::on:
      return QStringLiteral("on");
    case Verb::off:
      return QStringLiteral("off");
    case Verb::toggle:
      return QStringLiteral("toggle");
    case Verb::boost:
      return QStringLiteral("boost ") + command.argument;
    case Verb::preset:
      return QStringLiteral("preset ") + command.argument;
    case Verb::eq:
      return QStringLiteral("eq ") + command.argument;
    case Verb::device:
      return QStringLiteral("device ") + command.argument;
    case Verb::status:
      return QStringLiteral("status");
  }
  return {};
}

std::optional<RemoteCommand> decodeRemoteCommand(const QString& line) {
  using Verb = RemoteCommand::Verb;
  const qsizetype space = line.indexOf(u' ');
  const QString verb = space < 0 ? line : line.left(space);
  const QString argument = space < 0 ? QString() : line.mid(space + 1);
  static const std::pair<const char*, Verb> plain[] = {
      {"on", Verb::on}, {"off", Verb::off}, {"toggle", Verb::toggle}, {"status", Verb::status}};
  for (const auto& [name, v] : plain)
    if (verb == QLatin1String(name)) {
      if (space >= 0) return std::nullopt;
      return RemoteCommand{v, {}};
    }
  static const std::pair<const char*, Verb> withArgument[] = {
      {"boost", Verb::boost}, {"preset", Verb::preset}, {"eq", Verb::eq}, {"device", Verb::device}};
  for (const auto& [name, v] : withArgument)
    if (verb == QLatin1String(name)) {
      if (space < 0 || argument.isEmpty()) return std::nullopt;
      return RemoteCommand{v, argument};
    }
  return std::nullopt;
}

}  // namespace shell
