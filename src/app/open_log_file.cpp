#include "app/open_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/command_hooks.h"
#include "app/log_viewer.h"
#include "platform/posix_process.h"
#include "sync/core.h"

namespace horalta {
namespace {

// How long a viewer is given to say that it cannot open the file.
constexpr int kViewerWaitMs = 2000;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// An XDG base directory: the variable when it holds an absolute path, else
// the fallback under the home directory.
std::string XdgHome(const char* variable, const char* fallback) {
  const std::string v = Env(variable);
  if (!v.empty() && v.front() == '/') return v;
  const std::string home = Env("HOME");
  return home.empty() ? std::string() : home + "/" + fallback;
}

std::vector<std::string> XdgDirs(const char* variable, const char* fallback) {
  std::vector<std::string> dirs;
  for (const std::string& d : Split(Env(variable).empty() ? fallback : Env(variable), ':'))
    if (d.front() == '/') dirs.push_back(d);
  return dirs;
}

std::vector<std::string> ApplicationDirs() {
  std::vector<std::string> dirs;
  if (std::string home = XdgHome("XDG_DATA_HOME", ".local/share"); !home.empty())
    dirs.push_back(home + "/applications");
  for (const std::string& d : XdgDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    dirs.push_back(d + "/applications");
  return dirs;
}

// The key files of the XDG formats: [Group] lines and key=value lines.
using KeyFile =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

KeyFile ReadKeyFile(const std::string& path) {
  KeyFile groups;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      groups.push_back({line.substr(1, line.size() - 2), {}});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || groups.empty()) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    size_t v = eq + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    groups.back().second.push_back({key, line.substr(v)});
  }
  return groups;
}

std::string Value(const KeyFile& file, const std::string& group, const std::string& key) {
  for (const auto& [name, entries] : file) {
    if (name != group) continue;
    for (const auto& [k, v] : entries)
      if (k == key) return v;
  }
  return {};
}

bool Executable(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  for (const std::string& dir : Split(Env("PATH"), ':'))
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// The argument vector of an installed desktop entry that can show a text
// file in a window; empty when the entry is not such a one.
std::vector<std::string> EntryArguments(const std::string& id, const std::string& path) {
  if (id.empty() || id.find('/') != std::string::npos) return {};
  for (const std::string& dir : ApplicationDirs()) {
    const std::string file = dir + "/" + id;
    if (::access(file.c_str(), R_OK) != 0) continue;
    const KeyFile entry = ReadKeyFile(file);
    const std::string group = "Desktop Entry";
    const std::string type = Value(entry, group, "Type");
    if ((!type.empty() && type != "Application") || Value(entry, group, "Hidden") == "true" ||
        Value(entry, group, "Terminal") == "true")
      return {};
    const std::string tryExec = Value(entry, group, "TryExec");
    if (!tryExec.empty() && !Executable(tryExec)) return {};
    return ExecArguments(Value(entry, group, "Exec"), path);
  }
  return {};
}

std::vector<std::string> MimeAppsLists() {
  std::vector<std::string> dirs;
  if (std::string home = XdgHome("XDG_CONFIG_HOME", ".config"); !home.empty()) dirs.push_back(home);
  for (const std::string& d : XdgDirs("XDG_CONFIG_DIRS", "/etc/xdg")) dirs.push_back(d);
  for (const std::string& d : ApplicationDirs()) dirs.push_back(d);
  std::vector<std::string> desktops;
  for (std::string d : Split(Env("XDG_CURRENT_DESKTOP"), ':')) {
    std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::tolower(c); });
    desktops.push_back(d);
  }
  std::vector<std::string> lists;
  for (const std::string& dir : dirs) {
    for (const std::string& d : desktops) lists.push_back(dir + "/" + d + "-mimeapps.list");
    lists.push_back(dir + "/mimeapps.list");
  }
  return lists;
}

// The first installed entry named under group in any of the files.
std::vector<std::string> FirstUsable(const std::vector<std::string>& files,
                                     const std::string& group, const std::string& path) {
  for (const std::string& f : files) {
    for (const std::string& id : Split(Value(ReadKeyFile(f), group, "text/plain"), ';')) {
      std::vector<std::string> argv = EntryArguments(id, path);
      if (!argv.empty()) return argv;
    }
  }
  return {};
}

bool IsReadableFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

}  // namespace

std::vector<std::string> ExecArguments(const std::string& exec, const std::string& path) {
  // The value's own escapes first; the quoting's escapes are left for below.
  std::string value;
  for (size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size()) {
      const char n = exec[i + 1];
      const char* plain = n == 's'    ? " "
                          : n == 'n'  ? "\n"
                          : n == 't'  ? "\t"
                          : n == 'r'  ? "\r"
                          : n == '\\' ? "\\"
                                      : nullptr;
      if (plain) {
        value += plain;
        ++i;
        continue;
      }
    }
    value += exec[i];
  }

  std::vector<std::string> argv;
  std::string arg;
  bool inArg = false, quoted = false, fileGiven = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < value.size() &&
                 std::string_view("\"`$\\").find(value[i + 1]) != std::string_view::npos) {
        arg += value[++i];
      } else {
        arg += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inArg) argv.push_back(arg);
      arg.clear();
      inArg = false;
    } else if (c == '"') {
      quoted = inArg = true;
    } else if (c == '%' && i + 1 < value.size()) {
      const char code = value[++i];
      if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
        arg += path;
        inArg = fileGiven = true;
      } else if (code == '%') {
        arg += '%';
        inArg = true;
      }
      // %i, %c, %k and the deprecated codes add nothing here.
    } else {
      arg += c;
      inArg = true;
    }
  }
  if (quoted) return {};
  if (inArg) argv.push_back(arg);
  if (argv.empty()) return {};
  if (!fileGiven) argv.push_back(path);
  return argv;
}

std::vector<std::string> TextProgramFor(const std::string& path) {
  const std::vector<std::string> lists = MimeAppsLists();
  if (auto argv = FirstUsable(lists, "Default Applications", path); !argv.empty()) return argv;
  if (auto argv = FirstUsable(lists, "Added Associations", path); !argv.empty()) return argv;
  std::vector<std::string> caches;
  for (const std::string& d : ApplicationDirs()) caches.push_back(d + "/mimeinfo.cache");
  return FirstUsable(caches, "MIME Cache", path);
}

ViewerLaunch LaunchViewer(const std::vector<std::string>& argv, const std::string& dir,
                          int waitMs) {
  // The clock keeps ticking while the viewer makes up its mind.
  const SpawnResult r = SpawnAndWait(argv, dir, waitMs, [] {
    if (QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
  if (!r.started) return ViewerLaunch::NotStarted;
  if (!r.ended) {
    // Still showing the file: reaped whenever it ends.
    std::thread([pid = r.pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return ViewerLaunch::Started;
  }
  return r.succeeded ? ViewerLaunch::Started : ViewerLaunch::Failed;
}

int OpenLogFile(Core& core, QWidget* parent, const std::string& name) {
  const std::string path = core.programDir + name;
  // The running connection holds the host log until its reader ends.
  if (name == kHostLogName && core.serial.connected) return 1;
  if (!IsReadableFile(path)) return 1;

  if (LaunchViewer({"xdg-open", path}, core.programDir, kViewerWaitMs) == ViewerLaunch::Started) {
    core.desktop->Trace("log: " + name + " handed to xdg-open");
    return 0;
  }
  if (std::vector<std::string> argv = TextProgramFor(path); !argv.empty()) {
    if (LaunchViewer(argv, core.programDir, kViewerWaitMs) == ViewerLaunch::Started) {
      core.desktop->Trace("log: " + name + " opened with " + argv[0]);
      return 0;
    }
  }
  if (ShowLogViewer(QFile::decodeName(path.c_str()), parent)) {
    core.desktop->Trace("log: " + name + " in the built-in viewer");
    return 0;
  }
  return 2;
}

}  // namespace horalta
