#pragma once
// The synchronization log ZEBW.LOG and the run's pending line.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/systemtime.h"

namespace horalta {

struct Core;

struct SyncLog {
  // The run's line, at most 120 bytes; written by the reader or timer thread
  // during the set step, read on the main thread after the mode switch.
  char LogLine[120] = {};
  std::atomic<bool> LogLinePending{false};
  std::atomic<bool> RunSucceeded{false};
};

// "%02u/%02u/%02u" in the service's date order.
std::string FormatLogDate(int serviceIndex, const SYSTEMTIME& t);
// The date and "%02u:%02u:%02u": the start of every log line.
std::string FormatLogTime(int serviceIndex, const SYSTEMTIME& t);
// Centiseconds as signed seconds with two decimals ("%+.2lf": "+0.25",
// "-1234.56"), exact at any size: a clock years off is told to the
// centisecond, as its log line, notice and status text say it.
std::string SignedSeconds(int64_t centiseconds);
// A synchronization's line: the time the clock was set to and the error
// ("  %+.2lf Synchronization", the error in centiseconds shown as seconds).
std::string SynchronizationLine(int serviceIndex, const SYSTEMTIME& setTo, int64_t errorCs);
// What a correction appends to its line: "  %+.2lf Correction".
std::string CorrectionText(int32_t appliedCs);
void SetLogLine(Core& core, const std::string& text);
std::string LogLineText(const Core& core);
// Whether the log is owed a line: Create Log is on and the run has a line
// pending, or ended with a notice and no change to the clock.
bool LogLineOwed(const Core& core);
// Saves the history and appends the owed line, as one record: 0 success,
// 1 history not written (nothing appended), 3 log not written (the line
// stays pending). A symbolic link or anything but a file at ZEBW.LOG is
// refused, and the trace says so.
int SaveRunRecords(Core& core);
// The error logged for the synchronization that set the clock to the date
// key and hour stamp the history keeps of it: the run's line (with
// runLine, only between runs: a run's threads write it), else the last such
// line near the log's end (read there only), matched in the service's date
// order to the second (an hour stamp is 0.36 s); nullopt when neither has
// it.
struct LoggedSynchronization {
  SYSTEMTIME local;  // the time the line gives, to the second
  int64_t errorCs = 0;
};
std::optional<LoggedSynchronization> LoggedSynchronizationError(const Core& core, int32_t date,
                                                                int32_t stamp, bool runLine);
// Finishes a save of SaveRunRecords that a kill or a crash interrupted (its
// journal, ZEBW.JNL, is still there): the history it was saving is written
// and the log made to hold its line once. Called before the history is read.
void FinishInterruptedSave(Core& core);

}  // namespace horalta
