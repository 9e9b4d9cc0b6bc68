/*
 * Turns the reason a clock set was refused into advice for the user: who may set the clock, what
 * went wrong here, and the command that mends it.
 */
#include "platform/clock_right.h"

#include <pwd.h>
#include <unistd.h>

#include "platform/clock.h"

namespace horalta {

namespace {

std::string UserName() {
  const passwd* user = getpwuid(getuid());
  // An account without a passwd entry gets the literal $USER, which the shell fills in when the
  // command is run.
  return user != nullptr && user->pw_name != nullptr ? user->pw_name : "$USER";
}

}  // namespace

std::string ClockRightAdvice(const std::string& reason) {
  if (reason.empty() && VirtualClockSelected()) return {};
  std::string text =
      "Horalta sets the clock through its clock helper, horalta-clockd, which steps it for root "
      "and the members of the group horalta.";
  if (!reason.empty()) text += "\nHere " + reason + ".";
  // Matches the wording ConnectFailure gives in clockd_client.cpp; reword it there alone and a
  // stopped helper gets the group advice.
  if (reason.find("not running") != std::string::npos) {
    text +=
        "\n\nTo start the helper where systemd runs, run as root:\n"
        "    systemctl enable --now horalta-clockd.socket";
  } else {
    text += "\n\nTo be allowed, an administrator runs:\n    sudo adduser " + UserName() +
            " horalta\nand you log out and in again.";
  }
  return text + "\nHelp, \"The right to set the clock\", tells more.";
}

}  // namespace horalta
