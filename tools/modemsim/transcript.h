#pragma once
// The --log transcript: one line per read, write or event, stamped with the
// real time to the microsecond and the modem state at that moment.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace modemsim {

class Transcript {
 public:
  ~Transcript();
  bool Open(const std::string& path);
  void Received(int64_t realNs, std::string_view state, std::string_view bytes);
  void Sent(int64_t realNs, std::string_view state, std::string_view bytes);
  void Event(int64_t realNs, std::string_view state, std::string_view text);

 private:
  void Line(int64_t realNs, std::string_view state, char direction, std::string_view text,
            bool escape);
  FILE* file_ = nullptr;
};

// "2026-12-18 09:34:24.123456" in UTC.
std::string FormatRealTime(int64_t realNs);

}  // namespace modemsim
