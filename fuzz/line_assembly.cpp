// The reader's line assembly: the same bytes cut into reads of any sizes
// give the same lines, each with the arrival of the read that completed it,
// and the same echoed marks, as the bytes read one at a time; and both
// follow the rules the reader documents (CR ends a line and is dropped, LF
// is dropped, '>' and '?' end a line and stay in it, bytes past the limit
// are dropped until the line ends, a zero byte ends the text the handler
// sees, a '*' or '#' at the echo column goes back at once), up to the line
// after which the handler asked for no more. The echoes are written to a
// pseudo-terminal and read back from its other end.
//
// Input: byte 0 the line whose handler answers false (0: none), byte 1 the
// echo column (0: none), byte 2 the count n of read sizes that follow, n
// bytes of read sizes, then the bytes received; what the sizes leave over
// is one last read.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_device.h"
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

// A connection whose device is a pseudo-terminal's far end; made once, and
// started afresh for each input.
struct Reads {
  std::vector<Line> lines;
  std::atomic<int> stop{0};
  SerialConnection connection;
  int master = -1;

  Reads() {
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    auto& device = ConnectionState(connection).device;
    device = SerialDevice::Adopt(slave);
    if (!device || !device->Configure({})) std::abort();
    connection.stopListening = &stop;
  }
  void Start(size_t stopAfter, size_t echoColumn) {
    lines.clear();
    stop = 0;
    ConnectionState(connection).line = LineBuffer{};
    connection.echoMarkColumn = echoColumn;
    connection.onLine = [this, stopAfter](std::string_view line, Arrival arrival) {
      lines.push_back({std::string(line), arrival});
      return lines.size() != stopAfter;
    };
    Echoes(0);  // nothing left over from the last input
  }
  // What came back through the terminal: waits for `expected` bytes (the
  // terminal passes them on asynchronously), then takes what else is there.
  std::string Echoes(size_t expected) {
    std::string got;
    char buffer[256];
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, size_t(n));
        continue;
      }
      if (got.size() >= expected) return got;
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return got;
    }
  }
};

Arrival ArrivalOf(size_t read) { return Arrival(std::chrono::nanoseconds(read)); }

// The rules, written out on their own.
std::vector<Line> Expected(const std::vector<std::pair<char, Arrival>>& bytes, size_t stopAfter,
                           size_t echoColumn, std::string& echoes) {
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
    if ((b == '*' || b == '#') && echoColumn != 0 && text.size() == echoColumn) echoes += b;
    if (b == '>' || b == '?') complete(arrival);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t stopAfter = data[0];
  const size_t echoColumn = data[1];
  const size_t sizeCount = data[2];
  if (size < 3 + sizeCount) return 0;
  const uint8_t* sizes = data + 3;
  const char* bytes = reinterpret_cast<const char*>(data + 3 + sizeCount);
  const size_t count = size - 3 - sizeCount;

  static Reads chunked, single;
  chunked.Start(stopAfter, echoColumn);
  single.Start(stopAfter, echoColumn);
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

  std::string echoes;
  const std::vector<Line> expected = Expected(stamped, stopAfter, echoColumn, echoes);
  if (chunked.lines != single.lines || chunked.lines != expected) std::abort();
  if (chunked.Echoes(echoes.size()) != echoes || single.Echoes(echoes.size()) != echoes)
    std::abort();
  for (const Line& l : chunked.lines) {
    if (l.text.size() > kLineLimit) std::abort();
    if (l.text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
  }
  return 0;
}
