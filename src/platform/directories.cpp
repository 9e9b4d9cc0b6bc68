#include "platform/directories.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace horalta {

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string ExecutableDirectory() {
  const std::string exe = ExecutablePath();
  return exe.empty() ? std::string() : fs::path(exe).parent_path().string();
}

// "bin/../share" as "share": the paths the program shows and traces.
std::string Normal(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// A program the build tree made has a marker beside it (never installed)
// that names the source tree's assets and the tree's built tools; nothing
// of the build's places is compiled into the program.
struct BuildTree {
  std::string assets;
  std::string tools;
};

std::optional<BuildTree> BuildTreeOf(const std::string& exeDir) {
  if (exeDir.empty()) return std::nullopt;
  std::ifstream in(exeDir + "/horalta-build-tree");
  BuildTree tree;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("assets=")) tree.assets = line.substr(7);
    if (line.starts_with("tools=")) tree.tools = line.substr(6);
  }
  if (tree.assets.empty() || tree.tools.empty()) return std::nullopt;
  return tree;
}

bool IsExecutableFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> AssetDirectories() {
  const std::string exeDir = ExecutableDirectory();
  if (const auto tree = BuildTreeOf(exeDir)) return {tree->assets};
  std::vector<std::string> dirs;
  if (!exeDir.empty()) dirs.push_back(Normal(exeDir + "/" + HORALTA_DATA_FROM_BIN));
  std::string system = Env("XDG_DATA_DIRS");
  if (system.empty()) system = "/usr/local/share:/usr/share";
  for (size_t start = 0; start <= system.size();) {
    size_t end = system.find(':', start);
    if (end == std::string::npos) end = system.size();
    // Only absolute entries count, as the XDG rules say.
    if (end > start && system[start] == '/')
      dirs.push_back(system.substr(start, end - start) + "/horalta");
    start = end + 1;
  }
  return dirs;
}

std::string FindAsset(const std::string& name) {
  if (name.empty()) return {};
  std::vector<std::string> candidates;
  std::string programDir = ProgramDirectory();
  if (!programDir.empty()) candidates.push_back(programDir + name);
  for (const std::string& dir : AssetDirectories()) candidates.push_back(dir + "/" + name);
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

std::string FindHelperProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const std::string exeDir = ExecutableDirectory();
  if (exeDir.empty()) return {};
  std::vector<std::string> candidates = {
      exeDir + "/" + name,
      Normal(exeDir + "/" + HORALTA_LIBEXEC_FROM_BIN + "/" + name),
  };
  // A program run from the build tree takes the helper the tree built
  // (tools/<name>/<name>), never one from anywhere else.
  if (const auto tree = BuildTreeOf(exeDir)) {
    candidates.push_back(tree->tools + "/" + name + "/" + name);
  }
  for (const std::string& c : candidates)
    if (IsExecutableFile(c)) return c;
  return {};
}

}  // namespace horalta
