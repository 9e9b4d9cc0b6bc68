// Entry point: a command handed to the running copy, the help or version
// text, or the program itself.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "app/single_instance.h"
#include "platform/directories.h"

namespace {

using horalta::CommandLine;

// Help, version and hand-off end here with their exit code; -1 otherwise.
int RunWithoutWindow(const CommandLine& line, int argc, char** argv) {
  switch (line.action) {
    case CommandLine::Action::Help:
      std::fputs(horalta::UsageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      std::printf("horalta %s\n", HORALTA_VERSION);
      return 0;
    case CommandLine::Action::HandOff: {
      std::unique_ptr<QCoreApplication> app;
      if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
      std::string message;
      const int rc =
          horalta::SingleInstance::HandOff(horalta::SettingsDirectory(), line.command, message);
      if (rc != 0) std::fprintf(stderr, "horalta: %s\n", message.c_str());
      return rc;
    }
    default:
      return -1;
  }
}

std::vector<std::string> Args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  // The hand-off needs no display: it is told apart before Qt's GUI starts.
  CommandLine line = horalta::ParseCommandLine(Args(argc, argv));
  if (const int rc = RunWithoutWindow(line, argc, argv); rc >= 0) return rc;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Horalta"));
  QApplication::setApplicationVersion(QStringLiteral(HORALTA_VERSION));
  // Qt has taken its own options (-platform, -display, ...) off by now.
  std::vector<std::string> rest;
  const QStringList qtArgs = QCoreApplication::arguments();
  for (qsizetype i = 1; i < qtArgs.size(); ++i) rest.push_back(qtArgs[i].toStdString());
  line = horalta::ParseCommandLine(rest);
  if (const int rc = RunWithoutWindow(line, argc, argv); rc >= 0) return rc;
  if (line.action == CommandLine::Action::Error) {
    std::fprintf(stderr, "horalta: %s\n\n%s", line.error.c_str(), horalta::UsageText().c_str());
    return 2;
  }
  horalta::Program program(line);
  return program.Run();
}
