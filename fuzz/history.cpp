// The history loader (with the finishing of an interrupted save), the
// pending correction and the booking of a synchronization and of a
// correction, on any record: no undefined behaviour, no overflow, and the
// record saved byte for byte as it was read (the field at offset 8 aside,
// which is written as 0).
//
// Input: a parameter block (see Params), then the bytes of ZEBW.HIS
// (hisLength of them), of the journal ZEBW.JNL (journalLength) and of
// ZEBW.LOG (the rest).
#include "correction/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/calendar.h"
#include "platform/record_files.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/scratch_dir.h"
#include "sync/core.h"
#include "sync/correction_run.h"
#include "sync/run_history.h"

using namespace horalta;

// Bookings write a line to the system log: kept quiet here, thousands of
// them a second would flood the journal.
extern "C" void openlog(const char*, int, int) {}
extern "C" void syslog(int, const char*, ...) {}

namespace {

#pragma pack(push, 1)
struct Params {
  uint8_t files;      // bit 0 ZEBW.HIS exists, bit 1 the journal, bit 2 the log
  uint8_t machine;    // bit 0 IBM with OS 95 (the hardware clock's phase counts)
  uint8_t hisLength;  // of the bytes that follow, at most 64
  uint16_t journalLength;
  uint32_t pcSeconds;  // the PC clock, seconds since 1970
  int32_t setShift;    // the instant set, seconds from the PC clock
  uint32_t setNanos;
  int32_t errorNanosHigh;  // the clock's reading before the set, from the instant set
  int32_t errorNanosLow;
  int32_t ticksInSecond;
  int32_t ticksPerSecond;
  uint8_t goodAberration;
  int32_t stepped;  // a correction's step, cs
  int32_t fraction;
};
#pragma pack(pop)

const std::string& Dir() {
  static const std::string dir = horalta::fuzz::ScratchDirectory("history") + "/";
  return dir;
}

void Put(const std::string& path, bool exists, std::string_view bytes) {
  ::unlink(path.c_str());
  if (exists && !ReplaceFileWhole(path, bytes)) std::abort();
}

bool Get(const std::string& path, std::string& bytes) {
  bytes.clear();
  return ReadRegularFile(path, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Params p;
  if (size < sizeof p) return 0;
  std::memcpy(&p, data, sizeof p);
  std::string_view rest(reinterpret_cast<const char*>(data) + sizeof p, size - sizeof p);
  const size_t hisLength = std::min<size_t>(p.hisLength % 65, rest.size());
  const std::string_view his = rest.substr(0, hisLength);
  rest.remove_prefix(hisLength);
  const size_t journalLength = std::min<size_t>(p.journalLength, rest.size());
  const std::string_view journal = rest.substr(0, journalLength);
  const std::string_view log = rest.substr(journalLength);

  const std::string dir = Dir();
  Put(dir + "ZEBW.HIS", p.files & 1, his);
  Put(dir + "ZEBW.JNL", p.files & 2, journal);
  Put(dir + "ZEBW.LOG", p.files & 4, log);

  test::ManualClock clock;
  clock.SetUtcMs(int64_t(p.pcSeconds) * 1000);
  test::FakeDesktop desktop;
  Core core;
  core.programDir = dir;
  core.clock = &clock;
  core.desktop = &desktop;
  if (p.machine & 1) {
    core.settings.Machine = kMachineIbm;
    core.settings.OS = kOs95;
  }
  core.settings.GoodAberration = p.goodAberration % 10;

  // The journal of a save cut short: its record replaces the file's.
  const bool journalWhole = (p.files & 2) && journal.size() >= 48 && journal.substr(0, 4) == "HRJ1";
  const bool loaded = LoadHistory(core);
  std::string expected;
  if (journalWhole) {
    expected = std::string(journal.substr(4, kHistoryBytes));
  } else if (p.files & 1) {
    expected = std::string(his.substr(0, kHistoryBytes));
  }
  if (loaded != (expected.size() == size_t(kHistoryBytes))) std::abort();
  std::string bytes;
  if (Get(dir + "ZEBW.JNL", bytes)) std::abort();  // finished or dropped, never left
  if (journalWhole) {
    // The log keeps what it had, and holds the line at its old end or
    // after what it had.
    const std::string_view line = journal.substr(48);
    // (A journal without a line leaves the log alone, even a missing one.)
    if (!Get(dir + "ZEBW.LOG", bytes) && (!line.empty() || (p.files & 4))) std::abort();
    const std::string old = (p.files & 4) ? std::string(log) : std::string();
    if (bytes.compare(0, old.size(), old) != 0) std::abort();
    uint64_t end = 0;
    for (int k = 7; k >= 0; --k) end = end << 8 | uint8_t(journal[40 + size_t(k)]);
    const bool atEnd = end < bytes.size() && bytes.compare(end, line.size(), line) == 0;
    const bool appended = bytes.size() >= line.size() &&
                          bytes.compare(bytes.size() - line.size(), line.size(), line) == 0;
    if (!atEnd && !appended) std::abort();
  }
  if (loaded) {
    // Saved byte for byte as read, but for the field at offset 8.
    std::memset(expected.data() + 8, 0, 4);
    if (HistoryBytes(core) != expected) std::abort();
    if (!SaveHistory(core) || !Get(dir + "ZEBW.HIS", bytes) || bytes != expected) std::abort();
  }

  // A last synchronization on a later day than now leaves nothing pending,
  // however far off its date.
  const int32_t stored = DayNumberOf(core.history.LastSyncDate);
  const int32_t stamp = core.history.LastSyncTime;
  if (stored >= 0 && stored > DayNumberOf(DateKeyOf(clock.LocalNow())) && stamp >= 0 &&
      stamp < 240000 && PendingCorrection(core) != 0) {
    std::abort();
  }
  const int64_t setNs =
      (int64_t(p.pcSeconds) + p.setShift) * kNsPerSecond + p.setNanos % kNsPerSecond;
  const int64_t errorNs = int64_t(p.errorNanosHigh) << 32 | uint32_t(p.errorNanosLow);
  const int64_t beforeNs = setNs + errorNs % (int64_t(1) << 50);
  RecordSynchronization(core, setNs, beforeNs, p.ticksInSecond, p.ticksPerSecond);
  clock.SetUtcMs(setNs / 1000000);
  const int32_t pending = PendingCorrection(core);
  TargetFraction(pending);
  TargetFraction(core, pending);
  TargetFraction(core, p.stepped);
  StepFraction(p.ticksInSecond, p.ticksPerSecond);
  BookCorrection(core, p.stepped, p.fraction);
  PendingCorrection(core);

  // Whatever the booking made of the record, it is saved and read back as is.
  const std::string booked = HistoryBytes(core);
  if (!SaveHistory(core)) std::abort();
  Core again;
  again.programDir = dir;
  again.clock = &clock;
  if (!LoadHistory(again) || HistoryBytes(again) != booked) std::abort();
  return 0;
}
