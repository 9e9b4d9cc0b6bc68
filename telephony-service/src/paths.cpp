#include "paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ini_file.h"

namespace horalta::service {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Home() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::string SettingsDirectory() {
  std::string dir = Env("HORALTA_HOME");
  if (dir.empty()) {
    const std::string xdg = Env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
      dir = xdg + "/horalta";
    } else {
      const std::string home = Home();
      if (home.empty()) return {};
      dir = home + "/.config/horalta";
    }
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
  }
  return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

std::string SettingsFile(const std::string& name) {
  const std::string dir = SettingsDirectory();
  return dir.empty() ? std::string() : dir + "/" + name;
}

std::string ComPortDevice(int n) {
  if (n < 1 || n > 4) return {};
  const std::string key = "COM" + std::to_string(n);
  std::string path = Env(("HORALTA_" + key).c_str());
  if (!path.empty()) return path;
  IniFile zeb;
  if (const std::string ini = SettingsFile("ZEB.INI"); !ini.empty() && LoadIni(ini, zeb)) {
    if (const IniSection* ports = zeb.Find("Ports")) path = ports->Get(key);
  }
  if (!path.empty()) return path;
  return "/dev/ttyS" + std::to_string(n - 1);
}

bool NonInteractive() {
  const char* v = std::getenv("HORALTA_NONINTERACTIVE");
  return v && *v && std::string(v) != "0";
}

}  // namespace horalta::service
