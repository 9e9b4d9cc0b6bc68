#include "app/command_line.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace horalta {
namespace {

// Qt's own options (QGuiApplication, QApplication and the xcb platform), by
// whether they take a value. Qt reads them with one dash or two.
constexpr std::string_view kQtOptionsWithValue[] = {"platform",      "platformpluginpath",
                                                    "platformtheme", "plugin",
                                                    "qmljsdebugger", "qwindowgeometry",
                                                    "qwindowicon",   "qwindowtitle",
                                                    "session",       "display",
                                                    "geometry",      "style",
                                                    "stylesheet",    "name",
                                                    "title",         "visual",
                                                    "dialogs",       "fontengine"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync-x11"};

bool Among(std::string_view name, const std::string_view* first, const std::string_view* last) {
  return std::find(first, last, name) != last;
}

// The option's name without its dashes and without an "=value"; empty when
// the argument is none of Qt's. hasValue tells whether "=value" was given.
std::string_view QtOptionName(std::string_view arg, bool& takesValue, bool& hasValue) {
  if (arg.size() < 2 || arg[0] != '-') return {};
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  const size_t eq = arg.find('=');
  hasValue = eq != std::string_view::npos;
  const std::string_view name = arg.substr(0, eq);
  takesValue = Among(name, std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue));
  if (takesValue) return name;
  if (!hasValue && Among(name, std::begin(kQtFlags), std::end(kQtFlags))) return name;
  return {};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  auto fail = [&out](std::string text) {
    out.action = CommandLine::Action::Error;
    out.error = std::move(text);
  };
  // Only one request for the running copy, given once or more.
  auto ask = [&](CommandLine::Action action, int command) {
    const bool asked =
        out.action == CommandLine::Action::HandOff || out.action == CommandLine::Action::Status;
    if (asked && (out.action != action || out.command != command)) {
      fail("only one of --sync, --correct, --quit and --status may be given");
      return;
    }
    out.action = action;
    out.command = command;
  };
  auto handOff = [&](int command) { ask(CommandLine::Action::HandOff, command); };
  bool driftCsv = false;
  for (size_t i = 0; i < args.size() && out.action != CommandLine::Action::Error; ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out.action = CommandLine::Action::Help;
      return out;
    }
    if (a == "--version") {
      out.action = CommandLine::Action::Version;
      return out;
    }
    bool takesValue = false, hasValue = false;
    if (a == "--minimized") {
      out.minimized = true;
    } else if (a == "--sync") {
      handOff(256);
    } else if (a == "--correct") {
      handOff(257);
    } else if (a == "--quit") {
      handOff(258);
    } else if (a == "--status") {
      ask(CommandLine::Action::Status, 0);
    } else if (a == "--start") {
      out.startWhenNoneRuns = true;
    } else if (a == "--drift-csv") {
      driftCsv = true;
    } else if (const std::string_view qt = QtOptionName(a, takesValue, hasValue); !qt.empty()) {
      if (takesValue && !hasValue && ++i == args.size())
        fail("option '" + a + "' requires an argument");
    } else if (a.size() > 1 && a[0] == '-') {
      fail("unrecognized option '" + a + "'");
    } else {
      fail("unexpected argument '" + a + "'");
    }
  }
  if (out.action == CommandLine::Action::Error) return out;
  if (driftCsv) {
    if (out.action != CommandLine::Action::Run || out.minimized || out.startWhenNoneRuns)
      fail("--drift-csv goes alone");
    else
      out.action = CommandLine::Action::DriftCsv;
    return out;
  }
  if (out.startWhenNoneRuns && !(out.action == CommandLine::Action::HandOff && out.command != 258))
    fail("--start goes with --sync or --correct");
  return out;
}

std::string UsageText() {
  return "Usage: horalta [--minimized]\n"
         "  or:  horalta [--start] --sync | --correct\n"
         "  or:  horalta --quit | --status\n"
         "  or:  horalta --drift-csv\n"
         "Keep the PC's clock right by calling a dial-up time service, and show it.\n"
         "\n"
         "      --minimized  start with the window minimized\n"
         "      --sync       have the running Horalta synchronize now\n"
         "      --correct    have the running Horalta correct the clock's drift now\n"
         "      --quit       end the running Horalta\n"
         "      --status     print how good the clock is, as the running Horalta sees it:\n"
         "                   the last synchronization and its error, the error predicted\n"
         "                   now, the next call and the next correction, one a line\n"
         "      --start      with --sync or --correct: when no Horalta runs, start one\n"
         "                   and let it take the command\n"
         "      --drift-csv  print the synchronizations and corrections of the log as\n"
         "                   CSV, with the errors the drift estimate predicted, and exit\n"
         "  -h, --help       display this help and exit\n"
         "      --version    output version information and exit\n"
         "\n"
         "Qt's own options (-platform NAME, -display DISPLAY, -style STYLE, ...) are\n"
         "passed on to Qt.\n"
         "\n"
         "Exit status: 0 on success; 1 when --sync, --correct, --quit or --status\n"
         "finds no running Horalta (or it refuses the command); 2 for a wrong\n"
         "command line.\n"
         "\n"
         "Full documentation: Help in the Settings menu, and 'man horalta'.\n";
}

std::string VersionText() {
  return std::string("horalta ") + HORALTA_VERSION +
         "\n"
         "Copyright (C) 2026 The Horalta authors.\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string UsageErrorText(const std::string& error) {
  return "horalta: " + error + "\nTry 'horalta --help' for more information.\n";
}

}  // namespace horalta
