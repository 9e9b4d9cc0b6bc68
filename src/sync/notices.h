#pragma once
// Notices: numbered flags raised from any thread and shown later on the main
// thread, one message box each, captioned "ZEB".
#include <array>
#include <atomic>
#include <string>

namespace horalta {

struct Core;

constexpr int kNoticeCount = 19;

// The notices by name (a run's results that are codes in themselves are
// also raised by their number).
enum NoticeId : int {
  kNoticeLogLine = 0,  // the run's log line, shown after a run
  kNoticeBusy = 1,
  kNoticeNoAnswer = 2,
  kNoticeNoDialTone = 3,
  kNoticeNoCarrier = 4,
  kNoticeNoPort = 5,
  kNoticeNoSystemTimer = 6,
  kNoticeModemSilent = 7,
  kNoticeNoWindowTimer = 8,
  kNoticeNoFile = 9,
  kNoticeLineError = 10,
  kNoticeNoConnection = 11,
  kNoticeDriftNotUpdated = 12,
  kNoticeCannotCorrect = 13,
  kNoticeTapiError = 14,
  kNoticeModemGone = 15,  // the modem's device vanished (unplugged) during a run
  kNoticeServiceMissing = 16,
  kNoticeClockNotSet = 17,
  kNoticeChronyNotFed = 18,  // chronyd's socket cannot be used, or took no mark
};

struct NoticeBoard {
  // 0 none, 1 pending, 2 on screen, one for each notice id.
  std::array<std::atomic<uint8_t>, kNoticeCount> flags{};
  std::atomic<int> LastNoticeId{0};
  // Entry 13's text is rewritten before each raise ("Abort %ldms correction.").
  std::atomic<long> abortCorrectionMs{0};
  std::atomic<bool> abortCorrectionSet{false};
};

// The text of a notice (entry 0 is the run's log line, taken from the log).
std::string NoticeText(const Core& core, int id);
int RaiseNotice(Core& core, int id);
int ShowNotice(Core& core, int id);
int ShowPendingNotices(Core& core);
bool AnyNoticeShowing(const Core& core);
bool AnyNoticeWaiting(const Core& core);
void ClearNotices(Core& core);
// Rewrites entry 13 to "Abort %ldms correction." with ms.
void SetAbortCorrectionText(Core& core, long ms);

}  // namespace horalta
