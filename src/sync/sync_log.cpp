#include "sync/sync_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "correction/history.h"
#include "sync/core.h"
#include "sync/notices.h"
#include "sync/time_code.h"

namespace horalta {

namespace {

constexpr int kCpuLoadRestartLimit = 20;

std::string Seconds(const char* format, int32_t centiseconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, centiseconds / 100.0);
  return buf;
}

}  // namespace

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

std::string SynchronizationLine(int serviceIndex, const SYSTEMTIME& setTo, int32_t errorCs) {
  return FormatLogTime(serviceIndex, setTo) + Seconds("  %+.2f Synchronization", errorCs);
}

std::string CorrectionText(int32_t appliedCs) { return Seconds("  %+.2f Correction", appliedCs); }

void SetLogLine(Core& core, const std::string& text) {
  size_t n = std::min(text.size(), sizeof core.log.LogLine - 1);
  std::memcpy(core.log.LogLine, text.data(), n);
  core.log.LogLine[n] = '\0';
}

std::string LogLineText(const Core& core) {
  return std::string(core.log.LogLine, strnlen(core.log.LogLine, sizeof core.log.LogLine));
}

int SaveRunRecords(Core& core) {
  if (!SaveHistory(core)) return 1;
  if (!core.settings.CreateLog()) return 0;
  const bool pending = core.log.LogLinePending;
  const int notice = core.notices.LastNoticeId;
  const bool succeeded = core.log.RunSucceeded;
  if (!pending && (notice == 0 || succeeded)) return 0;  // nothing to write

  if (core.programDir.empty()) return 3;
  const std::string path = core.programDir + "ZEBW.LOG";
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (!file) return 3;

  std::string text;
  if (pending) {
    text = LogLineText(core);
    if (core.run.CpuLoadRestarts > kCpuLoadRestartLimit) text += " on high CPU load";
  } else {
    text = FormatLogTime(core.settings.Country, core.clock->LocalNow());
  }
  if (notice != 0 && !succeeded)
    text += " " + NoticeText(core, notice) + "\n";
  else
    text += "\n";

  // A line that did not reach the file stays pending for the next write.
  bool ok = std::fputs(text.c_str(), file) >= 0;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) return 3;
  core.log.LogLinePending = false;
  core.notices.LastNoticeId = 0;
  return 0;
}

}  // namespace horalta
