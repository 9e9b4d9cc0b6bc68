// A fuzz target's own scratch directory in /dev/shm (the targets write a
// file or two for every input), removed with everything in it when the
// target exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace horalta::fuzz {

inline std::string& ScratchPath() {
  static std::string path;
  return path;
}

// Makes /dev/shm/horalta-fuzz-KIND-XXXXXX once and returns its path.
inline const std::string& ScratchDirectory(const std::string& kind) {
  std::string& path = ScratchPath();
  if (path.empty()) {
    std::string name = "/dev/shm/horalta-fuzz-" + kind + "-XXXXXX";
    if (!mkdtemp(name.data())) std::abort();
    path = name;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchPath(), ignored);
    });
  }
  return path;
}

}  // namespace horalta::fuzz
