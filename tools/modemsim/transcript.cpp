#include "transcript.h"

#include <algorithm>

#include "civil_time.h"

namespace modemsim {

std::string FormatRealTime(int64_t realNs) {
  int64_t seconds = realNs / 1000000000;
  int64_t ns = realNs % 1000000000;
  if (ns < 0) {
    ns += 1000000000;
    --seconds;
  }
  const CivilTime t = CivilFromSeconds(seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", t.year, t.month, t.day,
                t.hour, t.minute, t.second, static_cast<long long>(ns / 1000));
  return text;
}

Transcript::~Transcript() {
  if (file_) std::fclose(file_);
}

bool Transcript::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void Transcript::Received(int64_t realNs, std::string_view state, std::string_view bytes) {
  Line(realNs, state, '<', bytes, true);
}

void Transcript::Sent(int64_t realNs, std::string_view state, std::string_view bytes) {
  Line(realNs, state, '>', bytes, true);
}

void Transcript::Event(int64_t realNs, std::string_view state, std::string_view text) {
  Line(realNs, state, '#', text, false);
}

void Transcript::Line(int64_t realNs, std::string_view state, char direction, std::string_view text,
                      bool escape) {
  if (!file_) return;
  std::string out = FormatRealTime(realNs) + " " + std::string(state);
  out.resize(std::max<size_t>(out.size(), 44), ' ');
  out += direction;
  out += ' ';
  if (escape) out += '"';
  for (unsigned char c : text) {
    if (!escape) {
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (escape) out += '"';
  out += '\n';
  std::fputs(out.c_str(), file_);
  std::fflush(file_);
}

}  // namespace modemsim
