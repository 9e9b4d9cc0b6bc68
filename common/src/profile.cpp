#include "horalta/common/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "horalta/common/whole_files.h"

namespace horalta {

namespace {

constexpr size_t npos = std::string::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// "[name]" gives name; a header without its closing bracket runs to the end.
std::optional<std::string_view> SectionName(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  size_t close = t.find(']');
  if (close != npos) t = t.substr(0, close);
  return Trim(t);
}

bool IsComment(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// A "key=value" line: the trimmed key and the raw text after '='.
struct KeyValue {
  std::string_view key;
  std::string_view value;
};
std::optional<KeyValue> SplitKeyLine(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == '[' || IsComment(t)) return std::nullopt;
  size_t eq = t.find('=');
  if (eq == npos) return std::nullopt;
  std::string_view key = Trim(t.substr(0, eq));
  if (key.empty()) return std::nullopt;
  return KeyValue{key, t.substr(eq + 1)};
}

std::string CleanValue(std::string_view raw) {
  std::string_view v = Trim(raw);
  size_t nul = v.find('\0');
  if (nul != npos) v = Trim(v.substr(0, nul));
  return std::string(v);
}

std::string Cut(std::string_view s, size_t bufferSize) {
  if (bufferSize == 0) return {};
  return std::string(s.substr(0, bufferSize - 1));
}

// Whether the mode's write bit for us (owner, group or others) is set.
// Root may write anything, but a file with no write bit at all is one
// somebody made read-only on purpose.
bool WritableByMode(const struct stat& st) {
  const uid_t uid = geteuid();
  if (uid == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
  if (uid == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  if (getegid() == st.st_gid) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

int ParseProfileInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;  // held, not wrapped
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

Profile Profile::FromText(std::string_view text) {
  Profile p;
  bool firstEnd = true;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == npos ? npos : nl - pos);
    if (nl != npos && firstEnd) {
      p.crlf_ = !line.empty() && line.back() == '\r';
      firstEnd = false;
    }
    // In a file of LF ends a CR before an LF is the line's own, and is
    // written back with it: dropped, a line ending in two CRs would lose one
    // at every save. A CR at the very end of the text is an end cut short.
    if ((p.crlf_ || nl == npos) && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    p.lines_.push_back({std::string(line)});
    if (nl == npos) break;
    pos = nl + 1;
  }
  return p;
}

Profile Profile::Load(const std::string& path) { return Read(path).value_or(Profile()); }

std::optional<Profile> Profile::Read(const std::string& path) {
  std::string text;
  if (path.empty() || !ReadRegularFile(path, text)) return std::nullopt;
  return FromText(text);
}

std::vector<size_t> Profile::SectionStarts(std::string_view section) const {
  std::vector<size_t> starts;
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = SectionName(lines_[i].text);
    if (name && SameName(*name, section)) starts.push_back(i + 1);
  }
  return starts;
}

size_t Profile::SectionEnd(size_t start) const {
  size_t i = start;
  while (i < lines_.size() && !SectionName(lines_[i].text)) ++i;
  return i;
}

size_t Profile::FindKeyLine(std::string_view section, std::string_view key) const {
  // A section given twice is read as one, in file order: the first key wins,
  // as with the platform's reader.
  for (size_t start : SectionStarts(section)) {
    size_t end = SectionEnd(start);
    for (size_t i = start; i < end; ++i) {
      auto kv = SplitKeyLine(lines_[i].text);
      if (kv && SameName(kv->key, key)) return i;
    }
  }
  return npos;
}

std::optional<std::string> Profile::Find(std::string_view section, std::string_view key) const {
  size_t i = FindKeyLine(section, key);
  if (i == npos) return std::nullopt;
  return CleanValue(SplitKeyLine(lines_[i].text)->value);
}

std::vector<std::string> Profile::Sections() const {
  std::vector<std::string> names;
  for (const Line& l : lines_) {
    auto name = SectionName(l.text);
    if (!name) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameName(n, *name);
    if (!seen) names.emplace_back(*name);
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> Profile::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t start : SectionStarts(section)) {
    for (size_t i = start, end = SectionEnd(start); i < end; ++i) {
      auto kv = SplitKeyLine(lines_[i].text);
      if (!kv) continue;
      bool seen = false;
      for (const auto& e : entries) seen = seen || SameName(e.first, kv->key);
      if (!seen) entries.emplace_back(std::string(kv->key), CleanValue(kv->value));
    }
  }
  return entries;
}

std::string Profile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback, size_t bufferSize) const {
  auto v = Find(section, key);
  if (!v) return Cut(fallback, bufferSize);
  // A cut after a blank leaves no blank at the end: the value written back
  // would read without it, and so differ from the one in use.
  return std::string(Trim(Cut(*v, bufferSize)));
}

int Profile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  auto v = Find(section, key);
  if (!v || v->empty()) return fallback;
  return ParseProfileInt(*v);
}

void Profile::Set(std::string_view section, std::string_view key, std::string_view value) {
  size_t brk = value.find_first_of("\r\n");
  if (brk != npos) value = value.substr(0, brk);
  // Written as it will read back: blanks left before a cut line break would
  // be trimmed by the next reading.
  value = Trim(value);

  size_t at = FindKeyLine(section, key);
  if (at != npos) {
    std::string name(SplitKeyLine(lines_[at].text)->key);
    lines_[at].text = name + "=" + std::string(value);
    return;
  }
  std::string line = std::string(key) + "=" + std::string(value);
  auto starts = SectionStarts(section);
  if (!starts.empty()) {
    // After the section's last key, so comments and blank lines that lead
    // into the next section stay in front of it.
    size_t start = starts.front();
    size_t end = SectionEnd(start);
    size_t insert = start;
    for (size_t i = start; i < end; ++i)
      if (SplitKeyLine(lines_[i].text)) insert = i + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), {line});
    return;
  }
  if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back({""});
  lines_.push_back({"[" + std::string(section) + "]"});
  lines_.push_back({line});
}

std::string Profile::Text() const {
  const char* end = crlf_ ? "\r\n" : "\n";
  std::string out;
  for (const Line& l : lines_) {
    out += l.text;
    out += end;
  }
  return out;
}

bool Profile::Save(const std::string& path) const {
  if (path.empty()) return false;
  // A settings file kept elsewhere and linked here stays linked: the file
  // the link leads to is the one replaced.
  const std::string target = FinalLinkTarget(path);
  if (target.empty()) return false;
  int mode = -1;  // a new file: 0666 less the umask
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) {
    // A file the user made read-only stays as it is, root's or not.
    if (!S_ISREG(st.st_mode) || !WritableByMode(st)) return false;
    mode = int(st.st_mode & 07777);
  }
  return ReplaceFileWhole(target, Text(), mode);
}

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback, size_t bufferSize) {
  return Profile::Load(path).GetString(section, key, fallback, bufferSize);
}

int ReadProfileInt(const std::string& path, std::string_view section, std::string_view key,
                   int fallback) {
  return Profile::Load(path).GetInt(section, key, fallback);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  Profile p = Profile::Load(path);
  p.Set(section, key, value);
  return p.Save(path);
}

std::string PortPath(const std::string& settingsPath, int n) {
  if (n < 1 || n > 4) return {};
  std::string name = "COM" + std::to_string(n);
  const char* env = std::getenv(("HORALTA_" + name).c_str());
  if (env && *env) return env;
  std::string fromFile = ReadProfileString(settingsPath, "Ports", name, "", PATH_MAX);
  if (!fromFile.empty()) return fromFile;
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace horalta
