#pragma once
// The reader thread of a serial connection: it sleeps until the port has
// input, drains it in blocks, cuts the bytes into lines for the connection's
// line handler (on this same thread, the moment a line ends) and keeps the
// received text for the host log. Also the connection's own state, shared
// with the open and close operations.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/serial_device.h"
#include "serial/host_log.h"
#include "serial/serial_port.h"

namespace horalta {

constexpr size_t kLineLimit = 299;
constexpr size_t kReadBlockSize = 80;

// The line being assembled. It outlives a connection: an unfinished line is
// continued by the next connection's first bytes.
struct LineBuffer {
  char text[kLineLimit + 1] = {};
  size_t length = 0;
};

struct SerialConnection::Impl {
  ~Impl();

  // Set by the opener before the reader starts and taken down by the closer
  // after it has ended; writers from other threads hold deviceMutex.
  std::unique_ptr<SerialDevice> device;
  std::mutex deviceMutex;
  bool callPort = false;           // made by OpenCallPort: the Telephony call owns the line
  std::atomic<bool> trace{false};  // HORALTA_TRACE=1 at the open

  int hostLogFd = -1;  // handed to the reader, which writes and closes it
  HostText hostText;
  LineBuffer line;

  std::thread reader;
  // Set before the thread starts, cleared by it as its last act on the port.
  std::atomic<bool> readerRunning{false};
  // Set when the connection itself goes away with the reader still up.
  std::atomic<bool> abandon{false};
};

// The connection's state, made on first use (on the main thread).
SerialConnection::Impl& ConnectionState(SerialConnection& c);

// The thread's body; 1 after a normal end, 0 when the wait could not be set up.
int ReaderThread(SerialConnection& c, SerialConnection::Impl& s);
// Reads up to `most` of the bytes already queued; 0 when none are, or on error.
size_t ReadBlock(SerialConnection& c, char* buffer, size_t most);
// Adds the bytes to the line being assembled and hands every completed line
// to the line handler, unless listening has stopped. CR ends a line and is
// dropped, LF is dropped, '>' and '?' end a line and stay in it. Bytes past
// kLineLimit are dropped until the line ends, so the line is still handed
// over at its real end: the protocol's timing rests on line ends. A zero
// byte stays in the buffer but ends the text the handler sees. `arrival`:
// when the bytes were read.
int CollectLines(SerialConnection& c, const char* bytes, size_t count,
                 std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now());

}  // namespace horalta
