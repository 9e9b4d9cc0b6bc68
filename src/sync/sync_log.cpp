#include "sync/sync_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "correction/drift_data.h"
#include "correction/history.h"
#include "platform/calendar.h"
#include "platform/record_files.h"
#include "sync/core.h"
#include "sync/notices.h"
#include "sync/run_history.h"
#include "sync/time_code.h"

namespace horalta {

namespace {

constexpr int kCpuLoadRestartLimit = 20;

// The journal of a save in progress: this mark, the 36 bytes of the
// history, the log's length before the line (8 bytes, little-endian) and
// the line itself.
constexpr char kJournalMagic[4] = {'H', 'R', 'J', '1'};

std::string LogPath(const Core& core) { return core.programDir + "ZEBW.LOG"; }
std::string JournalPath(const Core& core) { return core.programDir + "ZEBW.JNL"; }

void Trace(Core& core, const std::string& line) {
  if (core.desktop) core.desktop->Trace(line);
}

bool WriteJournal(const Core& core, std::string_view history, uint64_t logEnd,
                  std::string_view text) {
  std::string journal(kJournalMagic, sizeof kJournalMagic);
  journal += history;
  for (int k = 0; k < 8; ++k) journal += char(logEnd >> (8 * k));
  journal += text;
  return ReplaceFileWhole(JournalPath(core), journal);
}

void RemoveJournal(const Core& core) { ::unlink(JournalPath(core).c_str()); }

// The line of an interrupted save, at the log's old end: found whole there,
// finished when it was cut short, or appended when it never got there.
bool EnsureLogHolds(Core& core, uint64_t end, std::string_view text) {
  std::string refusal;
  const int fd = OpenRecordFile(LogPath(core), RecordOpen::ReadAppend, refusal);
  if (fd < 0) {
    Trace(core, "log: ZEBW.LOG " + refusal);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  const uint64_t size = ok ? uint64_t(st.st_size) : 0;
  std::string there;
  if (ok && size > end) {
    there.resize(size_t(std::min<uint64_t>(size - end, text.size())));
    ok = ::pread(fd, there.data(), there.size(), off_t(end)) == ssize_t(there.size());
  }
  if (ok) {
    std::string_view rest = text;
    if (size > end && text.substr(0, there.size()) == there) {
      // Ours at the old end: whole, or its end still missing.
      rest = size - end >= text.size() ? std::string_view() : text.substr(there.size());
    }
    ok = WriteWhole(fd, rest) && ::fsync(fd) == 0;
  }
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// The pending line, or the time now with the last notice, with its end.
std::string ComposeLine(Core& core) {
  const int notice = core.notices.LastNoticeId;
  std::string text;
  if (core.log.LogLinePending) {
    text = LogLineText(core);
    if (core.run.CpuLoadRestarts > kCpuLoadRestartLimit) text += " on high CPU load";
  } else {
    text = FormatLogTime(core.settings.Country, core.clock->LocalNow());
  }
  if (notice != 0 && !core.log.RunSucceeded) text += " " + NoticeText(core, notice);
  return text + "\n";
}

// How much of the log's end is searched for the last synchronization: many
// lines of failed runs may follow it.
constexpr off_t kLogTailBytes = 16384;

// The last kLogTailBytes of a regular file (a FIFO or a device there must
// not hang the reader); empty when there is none.
std::string ReadTail(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string tail;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t start = std::max<off_t>(0, st.st_size - kLogTailBytes);
    tail.resize(size_t(st.st_size - start));
    const ssize_t got = ::pread(fd, tail.data(), tail.size(), start);
    tail.resize(got > 0 ? size_t(got) : 0);
    // A line cut by the start is no line.
    if (start > 0) tail.erase(0, std::min(tail.size(), tail.find('\n') + 1));
  }
  ::close(fd);
  return tail;
}

// The error of the last line in text that logs the synchronization of the
// date key and hour stamp.
std::optional<LoggedSynchronization> SynchronizationErrorIn(const std::string& text,
                                                            int serviceIndex, int32_t date,
                                                            int32_t stamp) {
  size_t end = text.size();
  while (end > 0) {
    const size_t newline = text.rfind('\n', end - 1);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    const std::string_view line(text.data() + begin, end - begin);
    end = newline == std::string::npos ? 0 : newline;
    SYSTEMTIME local;
    int64_t cs = 0;
    if (ParseLogLine(line, ServiceProfileOf(serviceIndex).DayFirst, date / 10000, local, cs) !=
            LogLineKind::Synchronization ||
        DateKeyOf(local) != date)
      continue;
    // The stamp truncates to 0.36 s: the line's second is within a second of it.
    if (std::abs(HourStampOf(local) - stamp) <= 3) return LoggedSynchronization{local, cs};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LoggedSynchronization> LoggedSynchronizationError(const Core& core, int32_t date,
                                                                int32_t stamp, bool runLine) {
  if (date == 0) return std::nullopt;
  const int service = core.settings.Country;
  // The run's own line first: it reaches the log only at the run's end, and
  // never without Create Log.
  if (runLine) {
    if (auto error = SynchronizationErrorIn(LogLineText(core), service, date, stamp)) return error;
  }
  if (core.programDir.empty()) return std::nullopt;
  return SynchronizationErrorIn(ReadTail(LogPath(core)), service, date, stamp);
}

std::string FormatLogDate(int serviceIndex, const SYSTEMTIME& t) {
  unsigned first = t.wMonth, second = t.wDay;
  if (ServiceProfileOf(serviceIndex).DayFirst) first = t.wDay, second = t.wMonth;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02u", first, second, unsigned(t.wYear % 100));
  return buf;
}

std::string FormatLogTime(int serviceIndex, const SYSTEMTIME& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02u:%02u:%02u", unsigned(t.wHour), unsigned(t.wMinute),
                unsigned(t.wSecond));
  return FormatLogDate(serviceIndex, t) + buf;
}

std::string SignedSeconds(int64_t centiseconds) {
  // In whole numbers: a double holds every int64_t only to 2^53.
  const uint64_t magnitude = centiseconds < 0 ? 0 - uint64_t(centiseconds) : uint64_t(centiseconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%llu.%02llu", centiseconds < 0 ? '-' : '+',
                static_cast<unsigned long long>(magnitude / 100),
                static_cast<unsigned long long>(magnitude % 100));
  return buf;
}

std::string SynchronizationLine(int serviceIndex, const SYSTEMTIME& setTo, int64_t errorCs) {
  return FormatLogTime(serviceIndex, setTo) + "  " + SignedSeconds(errorCs) + " Synchronization";
}

std::string CorrectionText(int32_t appliedCs) {
  return "  " + SignedSeconds(appliedCs) + " Correction";
}

void SetLogLine(Core& core, const std::string& text) {
  size_t n = std::min(text.size(), sizeof core.log.LogLine - 1);
  std::memcpy(core.log.LogLine, text.data(), n);
  core.log.LogLine[n] = '\0';
}

std::string LogLineText(const Core& core) {
  return std::string(core.log.LogLine, strnlen(core.log.LogLine, sizeof core.log.LogLine));
}

bool LogLineOwed(const Core& core) {
  if (!core.settings.CreateLog()) return false;
  const int notice = core.notices.LastNoticeId;
  return core.log.LogLinePending || (notice != 0 && !core.log.RunSucceeded);
}

int SaveRunRecords(Core& core) {
  const std::string history = HistoryBytes(core);
  if (!LogLineOwed(core)) return WriteHistoryFile(core, history) ? 0 : 1;
  if (core.programDir.empty()) return WriteHistoryFile(core, history) ? 3 : 1;

  const std::string text = ComposeLine(core);
  // The history and the line are one record of the run: the journal holds
  // both until both are in their files, so that a kill between the two
  // writes is finished at the next start instead of keeping one of them.
  // The log is opened (and made) only once its line can follow at once.
  struct stat st {};
  const bool logThere = ::lstat(LogPath(core).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const uint64_t end = logThere ? uint64_t(st.st_size) : 0;
  if (!WriteJournal(core, history, end, text)) return 1;
  if (!WriteHistoryFile(core, history)) {
    RemoveJournal(core);
    return 1;
  }
  std::string refusal;
  const int log = OpenRecordFile(LogPath(core), RecordOpen::Append, refusal);
  if (log < 0) {
    Trace(core, "log: ZEBW.LOG " + refusal);
    RemoveJournal(core);
    return 3;
  }
  bool ok = WriteWhole(log, text) && ::fsync(log) == 0;
  // A line cut short by a full disk is taken back: it stays pending.
  if (!ok && ::ftruncate(log, off_t(end)) != 0) Trace(core, "log: a cut line stays in ZEBW.LOG");
  ok = ::close(log) == 0 && ok;
  RemoveJournal(core);
  if (!ok) return 3;
  core.log.LogLinePending = false;
  core.notices.LastNoticeId = 0;
  return 0;
}

void FinishInterruptedSave(Core& core) {
  if (core.programDir.empty()) return;
  // A kill before the journal was in place left only its temporary file.
  RemoveCutSave(JournalPath(core));
  std::string journal;
  if (!ReadRegularFile(JournalPath(core), journal)) return;
  const size_t head = sizeof kJournalMagic + kHistoryBytes + 8;
  if (journal.size() < head || journal.compare(0, 4, kJournalMagic, 4) != 0) {
    RemoveJournal(core);  // not one of ours, or from another version
    return;
  }
  const std::string_view history(journal.data() + 4, kHistoryBytes);
  uint64_t end = 0;
  for (int k = 7; k >= 0; --k) end = end << 8 | uint8_t(journal[4 + kHistoryBytes + size_t(k)]);
  const std::string_view text(journal.data() + head, journal.size() - head);
  // Tried again at the next start when it cannot be finished now.
  if (!WriteHistoryFile(core, history)) return;
  if (!text.empty() && !EnsureLogHolds(core, end, text)) return;
  RemoveJournal(core);
}

}  // namespace horalta
