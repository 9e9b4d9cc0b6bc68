#include "app/command_line.h"

namespace horalta {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  auto handOff = [&out](int command) {
    if (out.action == CommandLine::Action::HandOff && out.command != command) {
      out.action = CommandLine::Action::Error;
      out.error = "only one of --sync, --correct and --quit may be given";
      return;
    }
    out.action = CommandLine::Action::HandOff;
    out.command = command;
  };
  for (const std::string& a : args) {
    if (out.action == CommandLine::Action::Error) break;
    if (a == "--help" || a == "-h") {
      out.action = CommandLine::Action::Help;
      return out;
    }
    if (a == "--version") {
      out.action = CommandLine::Action::Version;
      return out;
    }
    if (a == "--minimized") {
      out.minimized = true;
    } else if (a == "--sync") {
      handOff(256);
    } else if (a == "--correct") {
      handOff(257);
    } else if (a == "--quit") {
      handOff(258);
    } else {
      out.action = CommandLine::Action::Error;
      out.error = "unknown option '" + a + "'";
    }
  }
  return out;
}

std::string UsageText() {
  return "Usage: horalta [--minimized]\n"
         "       horalta --sync | --correct | --quit\n"
         "\n"
         "Keeps the PC's clock right by calling a dial-up time service, and shows it.\n"
         "\n"
         "  --minimized  start with the window minimized\n"
         "  --sync       have the running Horalta synchronize now\n"
         "  --correct    have the running Horalta correct the clock's drift now\n"
         "  --quit       end the running Horalta\n"
         "  --help       show this text\n"
         "  --version    show the version\n"
         "\n"
         "Without a running Horalta, --sync, --correct and --quit exit with status 1.\n";
}

}  // namespace horalta
