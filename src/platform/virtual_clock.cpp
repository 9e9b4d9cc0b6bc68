#include "platform/virtual_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace horalta {

namespace {

// The PC clock is held within about 146 years of 1970, far enough for any
// test and near enough that no arithmetic on its readings (a day added, a
// second rounded off) can leave 64 bits.
constexpr int64_t kMaxNs = int64_t(1) << 62;
constexpr int64_t kMinNs = -kMaxNs;

int64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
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

// The file's text, empty when it is missing or unreadable.
std::string ReadText(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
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

int64_t VirtualFromReal(const VirtualClockFile& file, int64_t realNs, bool* saturated) {
  // Long double holds every sum of three 64-bit values exactly (its 64-bit
  // mantissa) and every product of two without overflow, so no file makes
  // this arithmetic overflow; a PC clock beyond the range is held at its end.
  const long double elapsed = static_cast<long double>(realNs) - file.refNs;
  const long double drift = std::roundl(file.driftPpb * elapsed / 1e9L);
  const long double pc = static_cast<long double>(realNs) + file.offsetNs + drift;
  const bool over = pc >= static_cast<long double>(kMaxNs);
  const bool under = pc <= static_cast<long double>(kMinNs);
  if (saturated) *saturated = over || under;
  if (over) return kMaxNs;
  if (under) return kMinNs;
  return static_cast<int64_t>(pc);
}

VirtualClock::VirtualClock(std::string path, ClockReport report)
    : path_(std::move(path)), report_(std::move(report)) {}

void VirtualClock::ReportOnce(std::string_view contents, const std::string& what) const {
  if (!report_) return;
  {
    std::lock_guard<std::mutex> lock(reportMutex_);
    if (reported_ == contents) return;
    reported_ = contents;
  }
  std::string line(contents.substr(0, contents.find('\n')));
  report_("clock: virtual clock file " + path_ + ": " + what + ": \"" + line + "\"");
}

VirtualClockFile VirtualClock::Load() const {
  const std::string text = ReadText(path_);
  if (text.empty()) return {};
  std::optional<VirtualClockFile> file = ParseVirtualClockFile(text);
  if (!file) {
    ReportOnce(text, "refused, read as offset 0");
    return {};
  }
  return *file;
}

int64_t VirtualClock::NowNs() {
  const VirtualClockFile file = Load();
  bool saturated = false;
  const int64_t pc = VirtualFromReal(file, RealNowNs(), &saturated);
  if (saturated)
    ReportOnce(FormatVirtualClockFile(file), "the PC clock is held at the range's end");
  return pc;
}

MonotonicTime VirtualClock::MonotonicNow() { return std::chrono::steady_clock::now(); }

bool VirtualClock::Store(const VirtualClockFile& file) const {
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

bool VirtualClock::SetNs(int64_t utcNs, MonotonicTime asOf) {
  std::lock_guard<std::mutex> lock(setMutex_);
  VirtualClockFile file = Load();
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - asOf)
          .count();
  const int64_t real = RealNowNs();
  // A PC clock that would leave the range is refused, not held.
  const long double target = static_cast<long double>(utcNs) + since;
  if (target >= static_cast<long double>(kMaxNs) || target <= static_cast<long double>(kMinNs)) {
    return false;
  }
  file.offsetNs = static_cast<int64_t>(target - real);
  file.refNs = real;
  return Store(file);
}

bool VirtualClock::StepNs(int64_t deltaNs) {
  std::lock_guard<std::mutex> lock(setMutex_);
  VirtualClockFile file = Load();
  const long double offset = static_cast<long double>(file.offsetNs) + deltaNs;
  const long double pc = static_cast<long double>(VirtualFromReal(file, RealNowNs())) + deltaNs;
  if (offset >= static_cast<long double>(kMaxNs) || offset <= static_cast<long double>(kMinNs) ||
      pc >= static_cast<long double>(kMaxNs) || pc <= static_cast<long double>(kMinNs)) {
    return false;
  }
  file.offsetNs = static_cast<int64_t>(offset);
  return Store(file);
}

bool VirtualClock::EnableRight() { return true; }

bool VirtualClock::DisableRight() { return true; }

bool VirtualClock::ReadRtcNs(int64_t& utcNs) {
  utcNs = WholeSecondsOf(NowNs()) * kNsPerSecond;
  return true;
}

}  // namespace horalta
