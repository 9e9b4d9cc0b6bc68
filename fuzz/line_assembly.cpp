// The reader's line assembly: the same bytes cut into reads of any sizes
// give the same lines, each with the arrival of the read that completed it,
// as the bytes read one at a time; and both follow the rules the reader
// documents (CR ends a line and is dropped, LF is dropped, '>' and '?' end
// a line and stay in it, bytes past the limit are dropped until the line
// ends, a zero byte ends the text the handler sees), up to the line after
// which the handler asked for no more.
//
// Input: byte 0 the line whose handler answers false (0: none), byte 1 the
// count n of read sizes that follow, n bytes of read sizes, then the bytes
// received; what the sizes leave over is one last read.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "serial/reader_thread.h"
#include "serial/serial_port.h"

using namespace horalta;

namespace {

using Arrival = std::chrono::steady_clock::time_point;

struct Line {
  std::string text;
  Arrival arrival;
  bool operator==(const Line&) const = default;
};

struct Reads {
  std::vector<Line> lines;
  std::atomic<int> stop{0};
  SerialConnection connection;

  explicit Reads(size_t stopAfter) {
    connection.stopListening = &stop;
    connection.onLine = [this, stopAfter](std::string_view line, Arrival arrival) {
      lines.push_back({std::string(line), arrival});
      return lines.size() != stopAfter;
    };
  }
};

Arrival ArrivalOf(size_t read) { return Arrival(std::chrono::nanoseconds(read)); }

// The rules, written out on their own.
std::vector<Line> Expected(const std::vector<std::pair<char, Arrival>>& bytes, size_t stopAfter) {
  std::vector<Line> lines;
  std::string text;
  auto complete = [&](Arrival arrival) {
    if (stopAfter == 0 || lines.size() < stopAfter)
      lines.push_back({text.substr(0, text.find('\0')), arrival});
    text.clear();
  };
  for (const auto& [b, arrival] : bytes) {
    if (b == '\n') continue;
    if (b == '\r') {
      complete(arrival);
      continue;
    }
    if (text.size() < kLineLimit) text += b;
    if (b == '>' || b == '?') complete(arrival);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t stopAfter = data[0];
  const size_t sizeCount = data[1];
  if (size < 2 + sizeCount) return 0;
  const uint8_t* sizes = data + 2;
  const char* bytes = reinterpret_cast<const char*>(data + 2 + sizeCount);
  const size_t count = size - 2 - sizeCount;

  Reads chunked(stopAfter), single(stopAfter);
  std::vector<std::pair<char, Arrival>> stamped;
  size_t at = 0, read = 0;
  auto feed = [&](size_t n) {
    const Arrival arrival = ArrivalOf(read++);
    CollectLines(chunked.connection, bytes + at, n, arrival);
    for (size_t i = at; i < at + n; ++i) {
      CollectLines(single.connection, bytes + i, 1, arrival);
      stamped.emplace_back(bytes[i], arrival);
    }
    at += n;
  };
  for (size_t i = 0; i < sizeCount && at < count; ++i) {
    size_t n = sizes[i];
    if (n > count - at) n = count - at;
    feed(n);
  }
  if (at < count) feed(count - at);

  if (chunked.lines != single.lines) std::abort();
  if (chunked.lines != Expected(stamped, stopAfter)) std::abort();
  for (const Line& l : chunked.lines) {
    if (l.text.size() > kLineLimit) std::abort();
    if (l.text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
  }
  return 0;
}
