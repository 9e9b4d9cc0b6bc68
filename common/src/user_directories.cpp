#include "horalta/common/user_directories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace horalta {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeDirectory() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// $HORALTA_HOME, else the XDG variable (only an absolute path counts, as
// the XDG rules say), else the fallback under the home directory.
std::string BaseDirectory(const char* xdgVariable, const char* homeFallback) {
  std::string home = Env("HORALTA_HOME");
  if (!home.empty()) return home;
  std::string xdg = Env(xdgVariable);
  if (!xdg.empty() && xdg.front() == '/') return xdg + "/horalta";
  std::string user = HomeDirectory();
  if (user.empty()) return {};
  return user + "/" + homeFallback + "/horalta";
}

// Every missing part is made 0700: the logs, the history and the settings
// are the user's own business, and nobody else may plant files there.
// Parts that exist are left as they are.
std::string Made(std::string dir) {
  if (dir.empty()) return {};
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    ::mkdir(part.c_str(), 0700);  // fails harmlessly for a part that exists
    if (at == std::string::npos) break;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return {};
  return dir;
}

}  // namespace

std::string SettingsDirectory() { return Made(BaseDirectory("XDG_CONFIG_HOME", ".config")); }

std::string SettingsFilePath() {
  std::string dir = SettingsDirectory();
  return dir.empty() ? std::string() : dir + "/ZEB.INI";
}

std::string ProgramDirectory() {
  std::string dir = Made(BaseDirectory("XDG_DATA_HOME", ".local/share"));
  if (dir.empty()) return {};
  return dir == "/" ? dir : dir + "/";
}

}  // namespace horalta
