/*
 * Adds a signed number of nanoseconds either to the kernel's real-time clock or to an offset kept
 * in a small text file. For the kernel, StepTimex builds the record and StepSystemClock passes it
 * to the call. For the file, StepVirtualClock parses the old line, checks the stepped clock
 * against the range, and replaces the file whole. Failures come back as an errno value or a reason
 * string.
 */
#include "clock_step.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace horalta::clockd {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// The virtual PC clock's range, as the desktop program holds it.
constexpr long double kMaxNs = static_cast<long double>(int64_t(1) << 62);

struct VirtualFile {
  int64_t offsetNs = 0;
  int64_t driftPpb = 0;
  int64_t refNs = 0;
};

// One decimal integer after blanks, as the program reads the file.
bool ReadInteger(std::string_view text, size_t& pos, int64_t& value) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos >= text.size()) return false;
  std::string digits;
  if (text[pos] == '-' || text[pos] == '+') digits += text[pos++];
  const size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') digits += text[pos++];
  // Twenty characters hold a sign and 19 digits, enough for every int64_t; ERANGE below catches
  // values such as 9223372036854775808.
  if (pos == start || digits.size() > 20) return false;
  errno = 0;
  const long long parsed = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  value = parsed;
  return true;
}

bool OnlyBlanksFrom(std::string_view text, size_t pos) {
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

bool ParseVirtualFile(std::string_view text, VirtualFile& file) {
  size_t pos = 0;
  if (!ReadInteger(text, pos, file.offsetNs)) return false;
  // One number alone leaves drift and reference at 0. Two numbers fail, because a second one needs
  // the third.
  if (OnlyBlanksFrom(text, pos)) return true;
  return ReadInteger(text, pos, file.driftPpb) && ReadInteger(text, pos, file.refNs) &&
         OnlyBlanksFrom(text, pos);
}

int64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// The PC clock at a real time, unbounded (the range is checked by the caller).
long double VirtualFromReal(const VirtualFile& file, int64_t realNs) {
  // Drift builds up from refNs: 1000 ppb over 10 s is 1000 * 1e10 / 1e9 = 10000 ns. The product is
  // floating point because it can exceed int64_t.
  const long double elapsed = static_cast<long double>(realNs) - file.refNs;
  const long double drift = std::roundl(file.driftPpb * elapsed / 1e9L);
  return static_cast<long double>(realNs) + file.offsetNs + drift;
}

bool OutOfRange(long double ns) { return ns >= kMaxNs || ns <= -kMaxNs; }

}  // namespace

timex StepTimex(int64_t stepNs) {
  timex tx{};
  tx.modes = ADJ_SETOFFSET | ADJ_NANO;
  // Division truncates toward zero, so -1500000000 gives -1 and -500000000; the borrow below turns
  // that into -2 and 500000000.
  int64_t seconds = stepNs / kNsPerSecond;
  int64_t nanoseconds = stepNs % kNsPerSecond;
  if (nanoseconds < 0) {
    --seconds;
    nanoseconds += kNsPerSecond;
  }
  tx.time.tv_sec = seconds;
  tx.time.tv_usec = nanoseconds;  // nanoseconds under ADJ_NANO
  return tx;
}

int StepSystemClock(int64_t stepNs, ClockAdjtime call) {
  timex tx = StepTimex(stepNs);
  // A successful call returns the clock state, which can be above 0, so the test is for a negative
  // result.
  return call(CLOCK_REALTIME, &tx) < 0 ? errno : 0;
}

std::optional<int> KernelClockStatus() {
  timex tx{};  // modes 0: read only
  if (adjtimex(&tx) < 0) return std::nullopt;
  return tx.status;
}

bool StepVirtualClock(const std::string& path, int64_t stepNs, std::string& reason) {
  VirtualFile file;
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0 && errno != ENOENT) {
    reason = std::string("the virtual clock file: ") + std::strerror(errno);
    return false;
  }
  if (in >= 0) {
    char buffer[256];
    const ssize_t n = read(in, buffer, sizeof buffer);
    close(in);
    if (n > 0 && !ParseVirtualFile(std::string_view(buffer, size_t(n)), file)) {
      reason = "the virtual clock file does not hold OFFSET_NS [DRIFT_PPB REF_NS]";
      return false;
    }
  }
  // Summed in floating point so that it cannot wrap; the cast back waits for the range check. The
  // clock is checked as well as the offset: at real time 1.7e18 ns, an offset of 3e18 is in range
  // but the clock would stand at 4.7e18, past 2^62.
  const long double offset = static_cast<long double>(file.offsetNs) + stepNs;
  if (OutOfRange(offset) || OutOfRange(VirtualFromReal(file, RealNowNs()) + stepNs)) {
    reason = "the step would carry the virtual clock beyond 2^62 ns";
    return false;
  }
  file.offsetNs = static_cast<int64_t>(offset);

  char line[80];
  const int length =
      std::snprintf(line, sizeof line, "%lld %lld %lld\n", static_cast<long long>(file.offsetNs),
                    static_cast<long long>(file.driftPpb), static_cast<long long>(file.refNs));
  // The temporary file sits beside the target, so rename stays on one filesystem and a reader sees
  // the old line or the new one, not a part.
  std::string temp = path + ".XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    reason = std::string("the virtual clock file: ") + std::strerror(errno);
    return false;
  }
  fchmod(out, 0644);
  bool ok = write(out, line, size_t(length)) == length;
  // close stands first so that the descriptor is released even after a failed write.
  ok = close(out) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    reason = std::string("the virtual clock file could not be written: ") + std::strerror(errno);
    unlink(temp.c_str());
  }
  return ok;
}

}  // namespace horalta::clockd
