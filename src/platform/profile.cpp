#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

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

bool ReadWholeFile(const std::string& path, std::string& out) {
  // O_NONBLOCK: a FIFO at the path must not hang the start.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      out.clear();
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    p.lines_.push_back({std::string(line)});
    if (nl == npos) break;
    pos = nl + 1;
  }
  return p;
}

Profile Profile::Load(const std::string& path) {
  std::string text;
  if (path.empty() || !ReadWholeFile(path, text)) return Profile();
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

std::string Profile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback, size_t bufferSize) const {
  auto v = Find(section, key);
  return v ? Cut(*v, bufferSize) : Cut(fallback, bufferSize);
}

int Profile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  auto v = Find(section, key);
  if (!v || v->empty()) return fallback;
  return ParseProfileInt(*v);
}

void Profile::Set(std::string_view section, std::string_view key, std::string_view value) {
  size_t brk = value.find_first_of("\r\n");
  if (brk != npos) value = value.substr(0, brk);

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
  mode_t mode = 0644;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    // A file the user made read-only stays as it is, as a direct write to it
    // would have failed.
    if (!S_ISREG(st.st_mode) || access(path.c_str(), W_OK) != 0) return false;
    mode = st.st_mode & 07777;
  }
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, Text()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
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
