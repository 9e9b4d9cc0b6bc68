#include "serial/reader_thread.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "platform/thread_priority.h"

namespace horalta {
namespace {

using Impl = SerialConnection::Impl;
using Arrival = std::chrono::steady_clock::time_point;

// The reader reaches its state through s, never through c.impl: the state
// may be going away under it (the connection itself being destroyed).
void Trace(SerialConnection& c, const Impl& s, const std::string& line) {
  if (s.trace && c.desktop) c.desktop->Trace(line);
}

bool Listening(const SerialConnection& c) { return !c.stopListening || *c.stopListening == 0; }

void StopListening(SerialConnection& c) {
  if (!c.stopListening) return;
  int zero = 0;
  c.stopListening->compare_exchange_strong(zero, 1);
}

void CompleteLine(SerialConnection& c, const Impl& s, LineBuffer& buffer, Arrival arrival) {
  buffer.text[buffer.length] = '\0';
  const std::string_view line(buffer.text, std::strlen(buffer.text));
  if (Listening(c) && c.onLine) {
    // Nothing may come between the line's end and the handler: the clock is
    // set inside it at the end of the marking line.
    if (!c.onLine(line, arrival)) StopListening(c);
    Trace(c, s, "received: " + std::string(line));
  }
  buffer.length = 0;
}

bool KeepRunning(const SerialConnection& c, const Impl& s) { return c.connected && !s.abandon; }

size_t ReadInto(Impl& s, char* buffer, size_t most) {
  SerialDevice& device = *s.device;
  const size_t queued = device.QueuedBytes();
  const size_t n = queued < most ? queued : most;
  if (n == 0) return 0;
  return device.Read(buffer, n);
}

// The mark goes back before anything else is done with it: the service
// times the round trip to the echo.
void EchoMark(SerialConnection& c, Impl& s, char mark) {
  long written = -1;
  {
    std::lock_guard<std::mutex> lock(s.deviceMutex);
    if (s.device) written = s.device->Write(&mark, 1);
  }
  if (written != 1) Trace(c, s, "serial: cannot echo the mark");
}

void CollectInto(SerialConnection& c, Impl& s, const char* bytes, size_t count, Arrival arrival) {
  LineBuffer& buffer = s.line;
  for (size_t i = 0; i < count; ++i) {
    const char b = bytes[i];
    if (b == '\n') continue;
    if (b == '\r') {
      CompleteLine(c, s, buffer, arrival);
      continue;
    }
    if (buffer.length < kLineLimit) buffer.text[buffer.length++] = b;
    if ((b == '*' || b == '#') && buffer.length == c.echoMarkColumn.load(std::memory_order_relaxed))
      EchoMark(c, s, b);
    if (b == '>' || b == '?') CompleteLine(c, s, buffer, arrival);
  }
}

}  // namespace

SerialConnection::Impl::~Impl() {
  abandon = true;
  if (device) device->Wake();
  if (reader.joinable()) reader.join();
}

SerialConnection::Impl& ConnectionState(SerialConnection& c) {
  if (!c.impl) c.impl = std::make_shared<SerialConnection::Impl>();
  return *c.impl;
}

size_t ReadBlock(SerialConnection& c, char* buffer, size_t most) {
  if (!c.impl || !c.impl->device) return 0;
  return ReadInto(*c.impl, buffer, most);
}

int CollectLines(SerialConnection& c, const char* bytes, size_t count, Arrival arrival) {
  CollectInto(c, ConnectionState(c), bytes, count, arrival);
  return 1;
}

namespace {

// Waits for input and hands it on until the connection ends; 0 when the
// wait cannot be set up.
int ReadUntilClosed(SerialConnection& c, Impl& s) {
  SerialDevice& device = *s.device;
  if (!device.CanWait()) {
    if (c.desktop)
      c.desktop->MessageBox("ZEB Error!", "Failed to create event for thread!", BoxIcon::Warning);
    return 0;
  }
  while (KeepRunning(c, s)) {
    const SerialDevice::WaitResult woke = device.WaitForInput();
    // A wake-up is only ever a request to stop.
    if (woke == SerialDevice::WaitResult::Woken) break;
    if (woke != SerialDevice::WaitResult::Input) {
      // Gone for good: waiting again would return at once, for ever.
      Trace(c, s, "serial: the port is gone");
      if (woke == SerialDevice::WaitResult::Gone && Listening(c) && c.onGone && !c.onGone())
        StopListening(c);
      break;
    }
    char block[kReadBlockSize + 4];
    for (;;) {
      // A line's arrival is the read that completed it, stamped just
      // before the read, next to the moment the wait ended.
      const Arrival readAt = std::chrono::steady_clock::now();
      const size_t n = ReadInto(s, block, kReadBlockSize);
      if (n == 0) break;
      CollectInto(c, s, block, n, readAt);
      s.hostText.Add(block, n);
      if (!KeepRunning(c, s)) break;
    }
  }
  return 1;
}

}  // namespace

int ReaderThread(SerialConnection& c, Impl& s) {
  int result = 0;
  {
    // A line's stamp is taken the moment the reader wakes: a busy machine
    // must not make it wake late, nor a page fault hold it.
    const RaisedThread raised(c.priority,
                              {{&s.line, sizeof s.line}, {&s.hostText, sizeof s.hostText}});
    if (raised.Active())
      Trace(c, s, "serial: reader at " + ThreadPriority::Describe(raised.Grant()));
    result = ReadUntilClosed(c, s);
  }
  // From here on the closer may go on; it leaves the host log to us.
  const int hostLog = s.hostLogFd;
  s.hostLogFd = -1;
  s.readerRunning.store(false, std::memory_order_release);
  WriteHostLog(hostLog, s.hostText);
  return result;
}

}  // namespace horalta
