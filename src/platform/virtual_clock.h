#pragma once
// The virtual clock (HORALTA_CLOCK=virtual:FILE): the PC clock is the real
// clock plus an offset kept in FILE, so a test harness, the simulator and the
// program share one "true time" (the machine's clock) and one PC clock (the
// file). FILE holds one line "OFFSET_NS [DRIFT_PPB REF_NS]": PC clock minus
// real clock in nanoseconds, and optionally a rate error in parts per billion
// counted from the real time REF_NS. A missing file reads as offset 0.
// Setting rewrites the file (a new file renamed over the old one), so every
// process reading it sees either the old or the new line, never a torn one.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace horalta {

struct VirtualClockFile {
  int64_t offsetNs = 0;
  int64_t driftPpb = 0;
  int64_t refNs = 0;

  friend bool operator==(const VirtualClockFile&, const VirtualClockFile&) = default;
};

// Empty when the text is not "OFFSET_NS [DRIFT_PPB REF_NS]" of 64-bit numbers.
std::optional<VirtualClockFile> ParseVirtualClockFile(std::string_view text);
std::string FormatVirtualClockFile(const VirtualClockFile& file);
// The PC clock, in nanoseconds since 1970 UTC, at a real time. A file whose
// numbers carry the PC clock beyond +-2^62 ns (about 146 years from 1970)
// holds it at that end (and sets *saturated, when given).
int64_t VirtualFromReal(const VirtualClockFile& file, int64_t realNs, bool* saturated = nullptr);

class VirtualClock : public Clock {
 public:
  // `report` hears, once for each new content of the file, a line it
  // refused or one whose PC clock is held at the range's end.
  explicit VirtualClock(std::string path, ClockReport report = {});

  int64_t NowNs() override;
  MonotonicTime MonotonicNow() override;
  // New offset so the PC clock reads utcNs as of asOf; REF_NS = now; drift kept.
  bool SetNs(int64_t utcNs, MonotonicTime asOf) override;
  // Adds deltaNs to the offset, drift and REF_NS kept: the PC clock moves
  // by exactly the step at every real time.
  bool StepNs(int64_t deltaNs) override;
  // The right is always granted.
  bool EnableRight() override;
  bool DisableRight() override;
  // The PC clock in whole seconds.
  bool ReadRtcNs(int64_t& utcNs) override;

  // The file's current contents (offset 0 when missing or refused).
  VirtualClockFile Load() const;
  const std::string& Path() const { return path_; }

 private:
  void ReportOnce(std::string_view contents, const std::string& what) const;
  bool Store(const VirtualClockFile& file) const;

  std::string path_;
  ClockReport report_;
  // Held from reading the file to renaming the new one over it, so that two
  // of our sets or steps never lose one another.
  std::mutex setMutex_;
  mutable std::mutex reportMutex_;
  mutable std::string reported_;  // the contents last reported
};

}  // namespace horalta
