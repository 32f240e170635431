// testapp's command line, read before the application object exists (so --help, --version and
// a bad option need no display):
//   --workbench        opens the workbench at start
//   --reset-settings   forgets what earlier runs kept
//   -h, --help         prints the help and ends (status 0)
//   -v, --version      prints "testapp <version>" and ends (status 0)
// An unknown option or a stray argument ends the program with status 2 and one line on stderr.
// Qt's own options (-platform xcb, -display :1, -style fusion, -geometry ..., -reverse, ...)
// are accepted, left out of the help, and left in the arguments for QApplication to take.
// Options may be written with one dash or two (-workbench, --platform), as Qt's are.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

struct TCommandLine {
  enum class TAction { Run, Help, Version, Error };
  TAction Action = TAction::Run;
  bool Workbench = false;     // --workbench
  bool ResetSettings = false; // --reset-settings
  // Help, Version: the text for stdout. Error: the one line for stderr. Both end in a newline.
  QString Text;

  // The program's exit status when it ends here: 0 for Help and Version, 2 for Error.
  int ExitStatus() const { return Action == TAction::Error ? 2 : 0; }
};

// Arguments as the program got them, the program's name first.
TCommandLine ParseCommandLine(const QStringList& Arguments);

// argv as a list, before any QCoreApplication exists.
QStringList CommandLineArguments(int Argc, const char* const* Argv);
