#pragma once
// The serial connection: the port, its line settings, the reader thread and
// the host log. serial/ does not know the protocol: the caller hands it the
// line handler and the few shared values it touches.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace horalta {

class Desktop;
class ThreadPriority;

// A completed line and its arrival on the monotonic clock (taken at the
// read that completed it); returns false when no further lines are wanted.
using LineHandler =
    std::function<bool(std::string_view line, std::chrono::steady_clock::time_point arrival)>;

struct SerialConnection {
  // The window block's line parameters.
  std::atomic<int> portNumber{1};
  int baud = 9600;
  int byteSize = 8;
  int flowControl = 2;  // RTS/CTS
  int parity = 0;
  int stopBits = 0;
  std::atomic<bool> connected{false};
  // 0, or the column (from 1) of a line whose '*' or '#' the reader writes
  // back the moment it arrives: the echo of the on-time mark by which a
  // time service measures the line's delay.
  std::atomic<size_t> echoMarkColumn{0};

  // Set by the caller before OpenPort: what the connection touches outside.
  Desktop* desktop = nullptr;
  // Optional: raises the reader while the connection is up.
  ThreadPriority* priority = nullptr;
  std::atomic<bool>* runActive = nullptr;
  std::atomic<int>* stopListening = nullptr;
  std::string programDir;    // with trailing '/'
  std::string settingsPath;  // ZEB.INI, for the [Ports] section
  LineHandler onLine;
  // Optional: called on the reader thread when the port's device vanishes
  // while lines are still wanted; false stops listening, as for a line.
  std::function<bool()> onGone;
  // Optional: the Telephony hang-up. ClosePort on a connection made by
  // OpenCallPort returns its result (it ends the reader through
  // CloseCallPort); unset, ClosePort ends such a connection itself.
  std::function<int()> hangUp;
  // Why the last OpenPort failed, when the user can do something about it
  // (the device's group, ModemManager holding it); empty otherwise. Written
  // and read on the main thread.
  std::string openAdvice;

  // The rest is the serial topic's own (device, reader thread, buffers).
  struct Impl;
  std::shared_ptr<Impl> impl;
};

int OpenPort(SerialConnection& c);
int OpenCallPort(SerialConnection& c, int fd);
int ApplyPortSettings(SerialConnection& c);
int ClosePort(SerialConnection& c);
int CloseCallPort(SerialConnection& c);
int SendLine(SerialConnection& c, std::string_view text);
int WriteBlock(SerialConnection& c, const char* bytes, size_t count);
// Clears the DTR line of the open port (ignored without modem lines). Does
// nothing on a Telephony call's line, which the call owns.
void ClearDtr(SerialConnection& c);
// True once the open port's device has vanished (unplugged, or the other end
// of a pseudo-terminal closed): the reader has ended, and nothing more will
// arrive until the port is closed and opened again.
bool PortGone(const SerialConnection& c);

}  // namespace horalta
