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

// Empty when the text is not "OFFSET_NS [DRIFT_PPB REF_NS]".
std::optional<VirtualClockFile> ParseVirtualClockFile(std::string_view text);
std::string FormatVirtualClockFile(const VirtualClockFile& file);
// The PC clock, in nanoseconds since 1970 UTC, at a real time.
int64_t VirtualFromReal(const VirtualClockFile& file, int64_t realNs);

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::string path);

  SYSTEMTIME LocalNow() override;
  SYSTEMTIME UtcNow() override;
  // New offset so the PC clock reads local now; REF_NS = now; drift kept.
  bool SetLocal(const SYSTEMTIME& local) override;
  // The right is always granted.
  bool EnableRight() override;
  bool DisableRight() override;
  // The PC clock in whole seconds.
  bool ReadRtcLocal(SYSTEMTIME& out) override;

  // The PC clock now, in nanoseconds since 1970 UTC.
  int64_t NowNs() const;
  // The file's current contents (offset 0 when missing or unreadable).
  VirtualClockFile Load() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace horalta
