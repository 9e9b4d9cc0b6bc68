#pragma once
// The service's own small INI files (its line devices, its dialing
// locations and calling cards) and the one read of the program's ZEB.INI
// it needs (the [Ports] section). Sections and keys are matched without
// regard to case; the first of a key given twice counts. A save writes a
// new file and renames it over the old one, so a crash never leaves half a
// file.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace horalta::service {

struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;

  // The value of key, or fallback when absent.
  std::string Get(const std::string& key, const std::string& fallback = "") const;
  long GetInt(const std::string& key, long fallback) const;
  void Set(const std::string& key, const std::string& value);
};

struct IniFile {
  std::vector<IniSection> sections;

  const IniSection* Find(const std::string& name) const;
  IniSection& Section(const std::string& name);  // made when missing
};

// false when the file cannot be read (a missing file gives false and an
// empty IniFile).
bool LoadIni(const std::string& path, IniFile& out);
// Writes the whole file with the given mode (less the umask); false on
// failure.
bool SaveIni(const std::string& path, const IniFile& file, mode_t mode = 0644);

}  // namespace horalta::service
