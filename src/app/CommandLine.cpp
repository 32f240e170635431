/*
 * Turns the program's arguments into one TCommandLine that says whether to run, print a text or
 * stop with an error. CommandLineArguments makes the list from argv, and ParseCommandLine checks
 * it against the program's own options and the toolkit's. Errors are settled first, then help,
 * then version, and a plain run is what remains. Nothing here prints or exits: the caller acts on
 * Action, Text and ExitStatus.
 */
#include "app/CommandLine.h"

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>

namespace {

const QString kProgram = QStringLiteral("testapp");

// The options QApplication and its X11 platform take out of the arguments: with a value, and
// without one.
const char* const kToolkitValueOptions[] = {"platform",
                                            "platformpluginpath",
                                            "platformtheme",
                                            "plugin",
                                            "qwindowgeometry",
                                            "geometry",
                                            "qwindowtitle",
                                            "title",
                                            "qwindowicon",
                                            "icon",
                                            "session",
                                            "display",
                                            "name",
                                            "visual",
                                            "style",
                                            "stylesheet",
                                            "qmljsdebugger"};
// An option that takes a value must not be listed here: its value would be left over as a
// positional argument, which ParseCommandLine refuses.
const char* const kToolkitSwitches[] = {"reverse", "widgetcount", "sync",
                                        "nograb",  "dograb",      "testability"};

QCommandLineOption Hidden(QCommandLineOption Option) {
  Option.setFlags(QCommandLineOption::HiddenFromHelp);
  return Option;
}

// The argument as it was written that names the unknown option Name ("bogus" for "--bogus").
QString WrittenOption(const QStringList& Arguments, const QString& Name) {
  // Element 0 is the program's name, not an option.
  for (qsizetype i = 1; i < Arguments.size(); ++i) {
    const QString& argument = Arguments[i];
    // What follows a bare "--" is positional, so the unknown option cannot be there.
    if (argument == QStringLiteral("--")) {
      break;
    }
    qsizetype start = 0;
    // At most two dashes are stripped, so "---x" is compared as "-x".
    while (start < argument.size() && start < 2 && argument[start] == QLatin1Char('-')) {
      ++start;
    }
    // A value written with "=" is left out of the comparison but kept in the result: for Name
    // "bogus", "--bogus=3" matches and is returned whole.
    if (start > 0 && argument.mid(start).section(QLatin1Char('='), 0, 0) == Name) {
      return argument;
    }
  }
  return (Name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + Name;
}

// Yields, for example, "testapp: unexpected argument 'x' (see testapp --help)" and a newline. Both
// switches keep their default, false.
TCommandLine Failure(const QString& What) {
  TCommandLine result;
  result.Action = TCommandLine::TAction::Error;
  result.Text = kProgram + QStringLiteral(": ") + What + QStringLiteral(" (see ") + kProgram +
                QStringLiteral(" --help)\n");
  return result;
}

} // namespace

TCommandLine ParseCommandLine(const QStringList& Arguments) {
  QCommandLineParser parser;
  // One dash or two name the same option, as with Qt's own options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(
      QStringLiteral("A test bench for a small rigid-body physics framework: physics worlds\n"
                     "drawn through a free-flying camera, with a log of every step."));
  const QCommandLineOption workbench(
      QStringLiteral("workbench"),
      QStringLiteral("Opens the workbench beside the main window (F2 opens and closes it too)."));
  const QCommandLineOption reset(
      QStringLiteral("reset-settings"),
      QStringLiteral("Forgets what earlier runs kept: whether the workbench was open, its scene, "
                     "speed and switches, and its camera."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Shows this help and ends."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Shows the version and ends."));
  parser.addOptions({workbench, reset, help, version});
  // Registered only so that parse accepts them: otherwise "-platform xcb" would fail as an unknown
  // option. Their values are not read here.
  for (const char* name : kToolkitValueOptions) {
    parser.addOption(
        Hidden(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value"))));
  }
  for (const char* name : kToolkitSwitches) {
    parser.addOption(Hidden(QCommandLineOption(QString::fromLatin1(name), QString())));
  }

  // parse only reports failure, whereas process would print and end the program itself. Because
  // this comes before the help test, "--help --bogus" is an error.
  if (!parser.parse(Arguments)) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      return Failure(QStringLiteral("unknown option '%1'")
                         .arg(WrittenOption(Arguments, unknown.constFirst())));
    }
    // Qt's own words: "Missing value after '-platform'." and the like.
    QString what = parser.errorText();
    // Qt's sentence is fitted between the program's name and the hint: it loses its final point
    // and its capital, giving "missing value after '-platform'".
    if (what.endsWith(QLatin1Char('.'))) {
      what.chop(1);
    }
    if (!what.isEmpty()) {
      what[0] = what[0].toLower();
    }
    return Failure(what);
  }
  // Arguments after "--" count too, so "-- --workbench" is refused here.
  if (!parser.positionalArguments().isEmpty()) {
    return Failure(
        QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
  }

  TCommandLine result;
  // Help wins when both help and version are given.
  if (parser.isSet(help)) {
    result.Action = TCommandLine::TAction::Help;
    // The parser names the program only through an application object, which does not exist yet.
    QString text = parser.helpText();
    // Only the first line, the usage line, is replaced; the description and option list below it
    // stay.
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: ") + kProgram + QStringLiteral(" [options]"));
    text += QStringLiteral("\nQt's own options (-platform, -display, -style, -geometry, -reverse,\n"
                           "...) are passed on to Qt.\n");
    result.Text = text;
  } else if (parser.isSet(version)) {
    result.Action = TCommandLine::TAction::Version;
    result.Text =
        kProgram + QStringLiteral(" ") + QStringLiteral(TESTAPP_VERSION) + QStringLiteral("\n");
  }
  // Set whatever the action, so "--help --workbench" gives Help with Workbench true: look at
  // Action first.
  result.Workbench = parser.isSet(workbench);
  result.ResetSettings = parser.isSet(reset);
  return result;
}

QStringList CommandLineArguments(int Argc, const char* const* Argv) {
  QStringList arguments;
  arguments.reserve(Argc);
  for (int i = 0; i < Argc; ++i) {
    // Each argument is decoded from the locale's encoding into its own copy; argv itself is left
    // unchanged.
    arguments << QString::fromLocal8Bit(Argv[i]);
  }
  return arguments;
}
