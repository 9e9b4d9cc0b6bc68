/*
 * Reads INI text into an ordered list of sections with ordered key and value pairs, answers
 * lookups in it, and writes the whole list back. LoadIni feeds each heading through
 * IniFile::Section, so a section given twice is gathered under its first heading. Comment lines
 * and blank lines are not stored, so a load followed by a save drops them.
 */
#include "ini_file.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace horalta::service {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Stripping '\r' makes a file with CRLF line ends read like one with plain LF; a text of blanks
// alone gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string IniSection::Get(const std::string& key, const std::string& fallback) const {
  for (const auto& [k, v] : entries)
    if (SameName(k, key)) return v;
  return fallback;
}

// Base 0 lets the prefix choose the base: "0x10" gives 16 and "010" gives 8. Text after the digits
// is ignored, so "12ab" gives 12; an empty value counts as absent.
long IniSection::GetInt(const std::string& key, long fallback) const {
  const std::string v = Get(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 0);
  return end == v.c_str() ? fallback : n;
}

// An existing entry keeps its place and the spelling of its key; a new one goes to the end.
void IniSection::Set(const std::string& key, const std::string& value) {
  for (auto& [k, v] : entries) {
    if (SameName(k, key)) {
      v = value;
      return;
    }
  }
  entries.emplace_back(key, value);
}

const IniSection* IniFile::Find(const std::string& name) const {
  for (const IniSection& s : sections)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

// The reference points into the sections vector, so adding another section may invalidate it.
// LoadIni replaces its pointer at every such call.
IniSection& IniFile::Section(const std::string& name) {
  for (IniSection& s : sections)
    if (SameName(s.name, name)) return s;
  sections.push_back(IniSection{name, {}});
  return sections.back();
}

bool LoadIni(const std::string& path, IniFile& out) {
  out = IniFile{};
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  IniSection* current = nullptr;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      const size_t close = t.find(']');
      if (close == std::string::npos) continue;
      current = &out.Section(Trim(t.substr(1, close - 1)));
      continue;
    }
    const size_t eq = t.find('=');
    // Keys ahead of the first heading belong to no section and are dropped.
    if (!current || eq == std::string::npos) continue;
    const std::string key = Trim(t.substr(0, eq));
    bool seen = false;
    // Set would let the last duplicate win, so the entry is appended here only if its key is new.
    for (const auto& e : current->entries) seen = seen || SameName(e.first, key);
    if (!seen) current->entries.emplace_back(key, Trim(t.substr(eq + 1)));
  }
  return true;
}

bool SaveIni(const std::string& path, const IniFile& file, mode_t mode) {
  std::ostringstream text;
  for (const IniSection& s : file.sections) {
    text << '[' << s.name << "]\n";
    for (const auto& [k, v] : s.entries) text << k << '=' << v << '\n';
    text << '\n';
  }
  const std::string data = text.str();
  // Staying in the target's directory keeps the rename within one file system; the process id
  // keeps two saving processes apart.
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  // A temporary file left by a crash would keep its old mode: make a new one.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  // The data must reach the disk before the rename makes it the real file. With ok on the right,
  // fsync and close still run after a failed write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace horalta::service
