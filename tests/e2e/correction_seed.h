#pragma once
// A drift history seeded for a correction, read back, and the booked amount
// of the log's correction line: shared by the end-to-end test and the
// accuracy benchmark.
#include <array>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include "platform/calendar.h"
#include "platform/systemtime.h"

namespace horalta::test {

using Record = std::array<int32_t, 9>;
inline constexpr int kApplied = 5, kRate = 6, kDate = 3, kTime = 4;

inline SYSTEMTIME LocalAt(time_t when) {
  tm t{};
  localtime_r(&when, &t);
  SYSTEMTIME s;
  s.wYear = uint16_t(t.tm_year + 1900);
  s.wMonth = uint16_t(t.tm_mon + 1);
  s.wDay = uint16_t(t.tm_mday);
  s.wHour = uint16_t(t.tm_hour);
  s.wMinute = uint16_t(t.tm_min);
  s.wSecond = uint16_t(t.tm_sec);
  return s;
}

inline void WriteHistory(const std::string& home, const Record& r) {
  std::string bytes;
  for (int32_t v : r) {
    for (int k = 0; k < 4; ++k) bytes.push_back(char(uint32_t(v) >> (8 * k)));
  }
  std::ofstream(home + "/ZEBW.HIS", std::ios::binary | std::ios::trunc) << bytes;
}

// A last synchronization 48.5 hours back at one cs of drift per hour: 48 cs
// expected, and `pendingCs` still to correct (steady for half an hour).
inline Record SeedHistory(const std::string& home, int32_t pendingCs) {
  const SYSTEMTIME ref = LocalAt(time(nullptr) - 48 * 3600 - 1800);
  Record r{};
  r[kDate] = DateKeyOf(ref);
  r[kTime] = HourStampOf(ref);
  r[kRate] = 10000;
  r[kApplied] = 48 - pendingCs;
  WriteHistory(home, r);
  return r;
}

// The record in a file's text; all zero unless it is 36 bytes.
inline Record ParseHistory(const std::string& bytes) {
  Record r{};
  if (bytes.size() != 36) return r;
  for (size_t i = 0; i < 9; ++i) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(uint8_t(bytes[i * 4 + k])) << (8 * k);
    r[i] = int32_t(v);
  }
  return r;
}

// The booked centiseconds of the log's correction line; false when none.
inline bool BookedFromLog(const std::string& log, int32_t& cs) {
  static const std::regex line(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d  ([+-]\d+)\.(\d\d) Correction$)");
  std::smatch m;
  const std::string first = log.substr(0, log.find('\n'));
  if (!std::regex_match(first, m, line)) return false;
  const int32_t whole = std::stoi(m[1].str());
  const int32_t hundredths = std::stoi(m[2].str());
  cs = whole * 100 + (m[1].str()[0] == '-' ? -hundredths : hundredths);
  return true;
}

}  // namespace horalta::test
