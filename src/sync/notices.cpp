#include "sync/notices.h"

#include <cstdio>

#include "platform/clock_right.h"
#include "sync/core.h"

namespace horalta {

namespace {

// The fixed texts, at most 40 characters each; entry 0 is the run's log
// line and entry 13 is rewritten before each raise.
constexpr const char* kNoticeTable[kNoticeCount] = {
    "",
    "Host busy.",
    "No answer.",
    "No dial-tone.",
    "No carrier.",
    "Can't Open a COM port.",
    "No available system timer.",
    "Failed to Initialize Modem.",
    "Failed to Make a Window's Timer.",
    "Can't create a file.",
    "Error on requested line.",
    "Failed to Connect the host.",
    "Error tendency data is not updated.",
    "Can't correct your system time.",
    "TAPI error.",
    "The modem is gone.",
    "Telephony service not installed.",
    "Failed to change the System Time.",
    "Can't send the time to chrony.",
};

constexpr int kAbortCorrectionNotice = 13;

constexpr uint8_t kNone = 0;
constexpr uint8_t kPending = 1;
constexpr uint8_t kShowing = 2;

bool ValidId(int id) { return id >= 0 && id < kNoticeCount; }

std::string ChronyAdvice(const std::string& socket) {
  return "chronyd must have the line \"refclock SOCK " + socket +
         " refid DIAL poll 2\" in chrony.conf, and Horalta must be able to write to that socket. "
         "Help, \"Feeding chrony\", tells how.";
}

}  // namespace

std::string NoticeText(const Core& core, int id) {
  if (!ValidId(id)) return {};
  if (id == kNoticeLogLine) return LogLineText(core);
  if (id == kAbortCorrectionNotice &&
      core.notices.abortCorrectionSet.load(std::memory_order_relaxed)) {
    // Any long fits the table's 41 bytes: "Abort " + 20 digits and sign + "ms correction."
    char text[41];
    std::snprintf(text, sizeof text, "Abort %ldms correction.",
                  core.notices.abortCorrectionMs.load(std::memory_order_relaxed));
    return text;
  }
  return kNoticeTable[id];
}

void SetAbortCorrectionText(Core& core, long ms) {
  core.notices.abortCorrectionMs.store(ms, std::memory_order_relaxed);
  core.notices.abortCorrectionSet.store(true, std::memory_order_relaxed);
}

int RaiseNotice(Core& core, int id) {
  if (!ValidId(id)) return -1;
  if (id != kNoticeLogLine) core.notices.LastNoticeId.store(id, std::memory_order_relaxed);
  // Two threads raising the same notice at once: exactly one of them wins.
  uint8_t expected = kNone;
  if (!core.notices.flags[id].compare_exchange_strong(expected, kPending,
                                                      std::memory_order_relaxed)) {
    return -1;
  }
  return id;
}

int ShowNotice(Core& core, int id) {
  if (!ValidId(id)) return 0;
  uint8_t expected = kPending;
  if (!core.notices.flags[id].compare_exchange_strong(expected, kShowing,
                                                      std::memory_order_relaxed)) {
    return 0;
  }
  core.desktop->BringToFront();
  int result;
  if (id == kNoticeLogLine) {
    // The log line tells of a run that went well: no warning.
    result = core.desktop->MessageBox("ZEB", NoticeText(core, id), BoxIcon::Information);
  } else {
    BoxIcon icon = id == kNoticeNoCarrier ? BoxIcon::Error : BoxIcon::Warning;
    std::string text = NoticeText(core, id);
    // The box, not the log, says how to get the right to set the clock.
    if (id == kNoticeClockNotSet) {
      if (const std::string advice = ClockRightAdvice(core.clock->FailureReason()); !advice.empty())
        text += "\n\n" + advice;
    }
    if (id == kNoticeChronyNotFed) text += "\n\n" + ChronyAdvice(core.settings.ChronySocket);
    // ... and what keeps the user from the port.
    if (id == kNoticeNoPort && !core.serial.openAdvice.empty())
      text += "\n\n" + core.serial.openAdvice;
    result = core.desktop->MessageBox("ZEB", text, icon, BoxButtons::Ok, true);
  }
  core.notices.flags[id].store(kNone, std::memory_order_relaxed);
  return result;
}

int ShowPendingNotices(Core& core) {
  int shown = 0;
  for (int id = 0; id < kNoticeCount; ++id) {
    if (ShowNotice(core, id) != 0) ++shown;
  }
  return shown;
}

bool AnyNoticeShowing(const Core& core) {
  for (const auto& flag : core.notices.flags) {
    if (flag.load(std::memory_order_relaxed) == kShowing) return true;
  }
  return false;
}

bool AnyNoticeWaiting(const Core& core) {
  for (const auto& flag : core.notices.flags) {
    if (flag.load(std::memory_order_relaxed) != kNone) return true;
  }
  return false;
}

void ClearNotices(Core& core) {
  for (auto& flag : core.notices.flags) flag.store(kNone, std::memory_order_relaxed);
}

}  // namespace horalta
