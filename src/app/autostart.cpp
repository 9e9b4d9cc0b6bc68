#include "app/autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/record_files.h"

namespace horalta {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string AutostartPath() {
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') {
    const std::string home = Env("HOME");
    if (home.empty()) return {};
    config = home + "/.config";
  }
  return config + "/autostart/" + kDesktopId + ".desktop";
}

bool AutostartEnabled() {
  const std::string path = AutostartPath();
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

bool AutostartStarts(const std::string& exe) {
  std::ifstream in(AutostartPath());
  const std::string exec = "Exec=" + ExecArgument(exe);
  std::string line;
  while (std::getline(in, line)) {
    if (line == exec || line.rfind(exec + " ", 0) == 0) return true;
  }
  return false;
}

std::string ExecArgument(const std::string& arg) {
  const bool plain =
      !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos;
  if (plain) return arg;
  // Inside the quotes ", `, $ and \ take a backslash; then the value's own
  // escaping doubles every backslash.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

bool WriteAutostart(const std::string& exe, bool minimized) {
  const std::string path = AutostartPath();
  if (path.empty() || exe.empty()) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Horalta\n"
        << "Comment=Keep the PC's clock right by calling a dial-up time service, and show it\n"
        << "Exec=" << ExecArgument(exe) << (minimized ? " --minimized" : "") << "\n"
        << "Icon=" << kDesktopId << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // Through a fresh temporary file renamed into place: nothing planted
  // beside the entry is ever written through.
  return ReplaceFileWhole(path, entry.str());
}

bool RemoveAutostart() {
  const std::string path = AutostartPath();
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return !ec && !std::filesystem::exists(path, ec);
}

}  // namespace horalta
