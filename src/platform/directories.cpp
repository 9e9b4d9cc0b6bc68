#include "platform/directories.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace horalta {

namespace {

namespace fs = std::filesystem;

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

std::string Made(std::string dir) {
  if (dir.empty()) return {};
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return {};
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

std::string FindAsset(const std::string& name) {
  if (name.empty()) return {};
  std::vector<std::string> candidates;
  std::string programDir = ProgramDirectory();
  if (!programDir.empty()) candidates.push_back(programDir + name);
  candidates.push_back(std::string(HORALTA_DATA_DIR) + "/" + name);
  candidates.push_back(std::string(HORALTA_LIBEXEC_DIR) + "/" + name);
  candidates.push_back(std::string(HORALTA_SOURCE_DIR) + "/assets/" + name);
  // Programs built by the tree live in tools/<name>/<name>.
  candidates.push_back(std::string(HORALTA_BINARY_DIR) + "/tools/" + name + "/" + name);
  std::error_code ec;
  for (const std::string& c : candidates)
    if (fs::exists(c, ec)) return c;
  return {};
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace horalta
