#include "platform/virtual_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/system_clock.h"

namespace horalta {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

int64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

timespec ToTimespec(int64_t ns) {
  int64_t seconds = ns / kNsPerSecond;
  int64_t rest = ns % kNsPerSecond;
  if (rest < 0) {
    rest += kNsPerSecond;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest)};
}

// Reads one decimal integer, skipping blanks before it; false at the end of
// the text or on anything that is not a number in range.
bool ReadInteger(std::string_view text, size_t& pos, int64_t& value) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos >= text.size()) return false;
  std::string digits;
  if (text[pos] == '-' || text[pos] == '+') digits += text[pos++];
  size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') digits += text[pos++];
  if (pos == start || digits.size() > 20) return false;
  errno = 0;
  long long parsed = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  value = parsed;
  return true;
}

bool OnlyBlanksFrom(std::string_view text, size_t pos) {
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

std::optional<VirtualClockFile> ParseVirtualClockFile(std::string_view text) {
  VirtualClockFile file;
  size_t pos = 0;
  if (!ReadInteger(text, pos, file.offsetNs)) return std::nullopt;
  if (OnlyBlanksFrom(text, pos)) return file;
  if (!ReadInteger(text, pos, file.driftPpb) || !ReadInteger(text, pos, file.refNs) ||
      !OnlyBlanksFrom(text, pos)) {
    return std::nullopt;
  }
  return file;
}

std::string FormatVirtualClockFile(const VirtualClockFile& file) {
  char line[80];
  std::snprintf(line, sizeof line, "%lld %lld %lld\n", static_cast<long long>(file.offsetNs),
                static_cast<long long>(file.driftPpb), static_cast<long long>(file.refNs));
  return line;
}

int64_t VirtualFromReal(const VirtualClockFile& file, int64_t realNs) {
  // Long double keeps years of elapsed time times a large rate exact enough
  // (its 64-bit mantissa) where the 64-bit product would overflow.
  long double drift = static_cast<long double>(file.driftPpb) *
                      static_cast<long double>(realNs - file.refNs) / 1e9L;
  return realNs + file.offsetNs + static_cast<int64_t>(std::llround(drift));
}

VirtualClock::VirtualClock(std::string path) : path_(std::move(path)) {}

VirtualClockFile VirtualClock::Load() const {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0) return {};
  std::optional<VirtualClockFile> file = ParseVirtualClockFile(std::string_view(buffer, n));
  return file ? *file : VirtualClockFile{};
}

int64_t VirtualClock::NowNs() const { return VirtualFromReal(Load(), RealNowNs()); }

SYSTEMTIME VirtualClock::LocalNow() { return LocalTimeOf(ToTimespec(NowNs())); }

SYSTEMTIME VirtualClock::UtcNow() { return UtcTimeOf(ToTimespec(NowNs())); }

bool VirtualClock::SetLocal(const SYSTEMTIME& local) {
  timespec target{};
  if (!InstantOfLocal(local, target)) return false;
  VirtualClockFile file = Load();
  int64_t real = RealNowNs();
  file.offsetNs = int64_t(target.tv_sec) * kNsPerSecond + target.tv_nsec - real;
  file.refNs = real;

  // A fresh temporary beside the file, so two setters never share one.
  std::string temp = path_ + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  fchmod(fd, 0644);
  std::string line = FormatVirtualClockFile(file);
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool VirtualClock::EnableRight() { return true; }

bool VirtualClock::DisableRight() { return true; }

bool VirtualClock::ReadRtcLocal(SYSTEMTIME& out) {
  int64_t now = NowNs();
  timespec whole = ToTimespec(now);
  whole.tv_nsec = 0;
  out = LocalTimeOf(whole);
  return true;
}

}  // namespace horalta
