// Entry point: a command handed to the running copy, the help or version
// text, or the program itself.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/drift_export.h"
#include "app/program.h"
#include "app/single_instance.h"
#include "platform/directories.h"

namespace {

using horalta::CommandLine;
using horalta::SingleInstance;

// Help, version, the drift CSV, a refused command line and the hand-off end here, before
// Qt's GUI starts, so that none of them needs a display; nullopt when the
// program is to run.
std::optional<int> RunWithoutWindow(const CommandLine& line, int argc, char** argv) {
  switch (line.action) {
    case CommandLine::Action::Help:
      std::fputs(horalta::UsageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      std::fputs(horalta::VersionText().c_str(), stdout);
      return 0;
    case CommandLine::Action::DriftCsv:
      return horalta::PrintDriftCsv();
    case CommandLine::Action::Error:
      std::fputs(horalta::UsageErrorText(line.error).c_str(), stderr);
      return 2;
    case CommandLine::Action::HandOff: {
      QCoreApplication app(argc, argv);
      std::string message;
      const SingleInstance::HandOffResult result =
          SingleInstance::HandOff(horalta::SettingsDirectory(), line.command, message);
      if (result == SingleInstance::HandOffResult::Taken) return 0;
      if (result == SingleInstance::HandOffResult::NoCopy && line.startWhenNoneRuns)
        return std::nullopt;
      std::fprintf(stderr, "horalta: %s\n", message.c_str());
      return 1;
    }
    case CommandLine::Action::Status: {
      QCoreApplication app(argc, argv);
      std::string text, message;
      if (SingleInstance::QueryStatus(horalta::SettingsDirectory(), text, message) ==
          SingleInstance::HandOffResult::Taken) {
        std::fputs(text.c_str(), stdout);
        return 0;
      }
      std::fprintf(stderr, "horalta: %s\n", message.c_str());
      return 1;
    }
    case CommandLine::Action::Run:
      break;
  }
  return std::nullopt;
}

QtMessageHandler previousHandler = nullptr;

std::vector<std::string> Args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = horalta::ParseCommandLine(Args(argc, argv));
  if (const std::optional<int> rc = RunWithoutWindow(line, argc, argv)) return *rc;

  horalta::Program::HoldEndingSignals();
  // Qt takes its own options (-platform, -display, ...) off the arguments.
  QApplication app(argc, argv);
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    // A headless run (tests, the demo) is told at every window what the
    // offscreen platform cannot do; that is no news.
    previousHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
          if (type == QtWarningMsg &&
              message.startsWith(QLatin1String("This plugin does not support ")))
            return;
          if (previousHandler) previousHandler(type, context, message);
        });
  }
  QApplication::setApplicationName(QStringLiteral("Horalta"));
  QApplication::setApplicationVersion(QStringLiteral(HORALTA_VERSION));
  horalta::Program program(line);
  return program.Run();
}
