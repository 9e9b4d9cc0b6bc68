/*
 * Fills an Options record from the arguments, left to right, and then checks which options go
 * together. --help and --version just set flags and parsing goes on, so a bad argument after them
 * still fails. A repeated option overwrites its earlier value.
 */
#include "options.h"

#include <cstring>

namespace horalta::clockd {

// The extern declaration in options.h gives this const array external linkage; without it the
// array would be local to this source.
const char kUsage[] =
    "usage: horalta-clockd [--config FILE] [--group NAME|GID] [--idle-exit SECONDS]\n"
    "       horalta-clockd --socket PATH [--user NAME] [--config FILE] [--group NAME|GID]\n"
    "                      [--idle-exit SECONDS]\n"
    "       horalta-clockd --virtual FILE [--socket PATH] [--config FILE] [--group NAME|GID]\n"
    "                      [--idle-exit SECONDS]\n"
    "       horalta-clockd --help | --version\n"
    "Steps the system clock for root and the members of a group, on a SOCK_SEQPACKET\n"
    "socket: systemd's horalta-clockd.socket, or one made at PATH when run by root\n"
    "(which then runs as NAME, default nobody, with only CAP_SYS_TIME).\n"
    "  --config FILE        the policy (default /etc/horalta/clockd.conf)\n"
    "  --group NAME|GID     whose members may step the clock (default horalta)\n"
    "  --idle-exit SECONDS  exit after so long without a caller; 0 never\n"
    "                       (default 30 under systemd, else 0)\n"
    "  --virtual FILE       step the virtual clock file instead (tests; refuses to\n"
    "                       run while holding CAP_SYS_TIME)\n";

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    if (option == "--version") {
      options.version = true;
      continue;
    }
    // Points at the field the next argument fills; null means --idle-exit or an unknown option.
    std::string* value = option == "--config"    ? &options.config
                         : option == "--group"   ? &options.group
                         : option == "--socket"  ? &options.socket
                         : option == "--user"    ? &options.user
                         : option == "--virtual" ? &options.virtualClock
                                                 : nullptr;
    const bool idle = option == "--idle-exit";
    if (!value && !idle) {
      error = "unknown option " + option;
      return false;
    }
    // An empty value is refused because an empty field stands for "not given". A value that looks
    // like an option is taken as it is: "--config --help" names a file called --help.
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      error = option + " needs a value";
      return false;
    }
    const char* text = argv[++i];
    if (value) {
      *value = text;
      continue;
    }
    const size_t length = std::strlen(text);
    // Seven digits reach 9999999, which fits an int, so stoi cannot throw. A sign is refused,
    // which keeps -1 free to mean the default.
    if (length > 7 || std::strspn(text, "0123456789") != length) {
      error = "--idle-exit takes whole seconds: " + std::string(text);
      return false;
    }
    options.idleExitSeconds = std::stoi(text);
  }
  // Checked after the loop because --user may come before --socket.
  if (!options.user.empty() && (options.socket.empty() || !options.virtualClock.empty())) {
    error =
        "--user goes with --socket only (under systemd the unit names the user; "
        "the virtual clock switches no user)";
    return false;
  }
  return true;
}

}  // namespace horalta::clockd
