#include "serial/serial_port.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "horalta/common/profile.h"
#include "horalta/common/serial_ports.h"
#include "platform/desktop.h"
#include "serial/reader_thread.h"

namespace horalta {
namespace {

using Impl = SerialConnection::Impl;
using namespace std::chrono_literals;

constexpr auto kReaderCheck = 10ms;
constexpr auto kReaderLongWait = 500ms;
constexpr std::chrono::milliseconds kSerialReaderWait = 2500ms;
constexpr std::chrono::milliseconds kCallReaderWait = 1500ms;

bool TraceWanted() {
  const char* v = std::getenv("HORALTA_TRACE");
  return v && std::strcmp(v, "1") == 0;
}

void Trace(SerialConnection& c, const std::string& line) {
  if (c.impl && c.impl->trace && c.desktop) c.desktop->Trace(line);
}

void Warn(SerialConnection& c, const char* text) {
  if (!c.desktop) return;
  c.desktop->BringToFront();
  c.desktop->MessageBox("Horalta", text, BoxIcon::Warning);
}

void EnableRunCommands(SerialConnection& c, bool enabled) {
  if (c.desktop) {
    c.desktop->EnableCommand(kCmdCorrection, enabled);
    c.desktop->EnableCommand(kCmdSynchronization, enabled);
  }
  if (c.runActive) *c.runActive = !enabled;
}

void TakeDevice(Impl& s, std::unique_ptr<SerialDevice> device) {
  std::lock_guard<std::mutex> lock(s.deviceMutex);
  s.device = std::move(device);
}

void DropDevice(Impl& s) { TakeDevice(s, nullptr); }

// The descriptor of a call line goes back to its owner instead of closing.
void GiveBackDevice(Impl& s) {
  std::lock_guard<std::mutex> lock(s.deviceMutex);
  if (s.device) s.device->Release();
  s.device.reset();
}

void CreateLog(SerialConnection& c) {
  Impl& s = *c.impl;
  s.hostText.Empty();
  std::string refusal;
  s.hostLogFd = CreateHostLog(c.programDir, refusal);
  if (s.hostLogFd < 0) {
    if (c.desktop) c.desktop->Trace("serial: ZEBWHOST.LOG " + refusal);
    Warn(c, "Can't Create 'ZEBWHOST.LOG'.");
  }
}

void CloseLog(Impl& s) {
  if (s.hostLogFd >= 0) ::close(s.hostLogFd);
  s.hostLogFd = -1;
}

bool StartReader(SerialConnection& c) {
  Impl& s = *c.impl;
  if (s.reader.joinable()) s.reader.join();
  s.abandon = false;
  c.connected = true;
  // Marked running before it can reach its end, which clears the mark.
  s.readerRunning.store(true, std::memory_order_release);
  try {
    s.reader = std::thread([&c, &s] { ReaderThread(c, s); });
  } catch (const std::system_error&) {
    c.connected = false;
    s.readerRunning.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

// The rest of an open, shared by both ways in: purge, line settings,
// host log, reader. False (with the host log closed again) on a failure.
bool SetUpConnection(SerialConnection& c) {
  Impl& s = *c.impl;
  // A call's line is taken in the middle of the call: what the far end sent
  // since it connected is the call's, not stale input.
  if (!s.callPort) s.device->Purge();
  if (!ApplyPortSettings(c)) return false;
  CreateLog(c);
  if (!StartReader(c)) {
    CloseLog(s);
    return false;
  }
  return true;
}

bool ReaderEnded(const Impl& s) { return !s.readerRunning.load(std::memory_order_acquire); }

bool WaitForReader(const Impl& s, std::chrono::milliseconds most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (!ReaderEnded(s)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kReaderCheck);
  }
  return true;
}

// A reader held up in a long protocol step ends once the step returns: its
// wake-up is kept. The port stays open until then, so that no other file
// can take its descriptor's number under the reader.
void WaitForReaderToEnd(Impl& s) {
  while (!ReaderEnded(s)) std::this_thread::sleep_for(kReaderLongWait);
  if (s.reader.joinable()) s.reader.join();
}

// Clears the connection's flag and ends the reader's wait.
void StopReader(SerialConnection& c) {
  c.connected = false;
  c.impl->device->Wake();
}

}  // namespace

int OpenPort(SerialConnection& c) {
  if (c.connected) return 0;
  Impl& s = ConnectionState(c);
  s.trace = TraceWanted();
  const int n = c.portNumber;
  const std::string path = PortPath(c.settingsPath, n);
  std::string note;
  c.openAdvice.clear();
  std::unique_ptr<SerialDevice> device = SerialDevice::Open(path, &note);
  if (!device) {
    const int error = errno;
    Trace(c, "serial: cannot open COM" + std::to_string(n) + " (" + path + "): " + note);
    c.openAdvice = error == EBUSY ? HeldAdvice(path) : AccessAdvice(path);
    return 0;
  }
  s.callPort = false;
  TakeDevice(s, std::move(device));
  if (!SetUpConnection(c)) {
    DropDevice(s);
    return 0;
  }
  s.device->SetDtr(true);
  EnableRunCommands(c, false);
  Trace(c, "serial: COM" + std::to_string(n) + " open (" + path + ")" +
               (note.empty() ? "" : "; " + note));
  return 1;
}

int OpenCallPort(SerialConnection& c, int fd) {
  if (c.connected) return 0;
  std::unique_ptr<SerialDevice> device = SerialDevice::Adopt(fd);
  if (!device) return 0;
  Impl& s = ConnectionState(c);
  s.trace = TraceWanted();
  s.callPort = true;
  TakeDevice(s, std::move(device));
  if (!SetUpConnection(c)) {
    GiveBackDevice(s);
    return 0;
  }
  Trace(c, "serial: call line open");
  return 1;
}

int ApplyPortSettings(SerialConnection& c) {
  if (!c.impl || !c.impl->device) return 0;
  Impl& s = *c.impl;
  // The Telephony driver has set a call's line up: leave it as it is.
  if (s.callPort) return s.device->KeepSettings() ? 1 : 0;
  SerialDevice::LineSettings line;
  line.baud = c.baud;
  line.dataBits = c.byteSize;
  line.parity = c.parity;
  line.stopBits = c.stopBits;
  line.flowControl = c.flowControl;
  return s.device->Configure(line) ? 1 : 0;
}

int ClosePort(SerialConnection& c) {
  if (!c.connected) return 1;
  Impl& s = *c.impl;
  if (s.callPort) {
    if (!c.hangUp) return CloseCallPort(c);
    const int result = c.hangUp();
    // A hang-up that found no call under way leaves the line to us.
    if (c.connected) CloseCallPort(c);
    return result;
  }
  StopReader(c);
  const bool ended = WaitForReader(s, kSerialReaderWait);
  {
    std::lock_guard<std::mutex> lock(s.deviceMutex);
    s.device->SetDtr(false);
    s.device->Purge();
  }
  if (!ended) Trace(c, "serial: the reader is slow to stop");
  WaitForReaderToEnd(s);
  DropDevice(s);
  EnableRunCommands(c, true);
  Trace(c, "serial: port closed");
  return 1;
}

int CloseCallPort(SerialConnection& c) {
  EnableRunCommands(c, true);
  if (!c.connected) return 1;
  Impl& s = *c.impl;
  StopReader(c);
  WaitForReader(s, kCallReaderWait);
  WaitForReaderToEnd(s);
  DropDevice(s);
  Trace(c, "serial: call line closed");
  return 1;
}

int SendLine(SerialConnection& c, std::string_view text) {
  if (!c.connected) return 0;
  // Any length goes out whole, in one write: the dial command can pass the
  // 82 characters of a short command line.
  std::string line(text);
  line += '\r';
  if (!WriteBlock(c, line.data(), line.size())) Warn(c, "Can't write a COM port.");
  return 1;
}

int WriteBlock(SerialConnection& c, const char* bytes, size_t count) {
  if (!c.impl) return 0;
  Impl& s = *c.impl;
  long written = -1;
  {
    std::lock_guard<std::mutex> lock(s.deviceMutex);
    if (s.device) written = s.device->Write(bytes, count);
  }
  if (s.trace) {
    std::string_view sent(bytes, count);
    if (!sent.empty() && sent.back() == '\r') sent.remove_suffix(1);
    if (written < 0)
      Trace(c, "serial: cannot write: " + std::string(sent));
    else
      Trace(c, "sent: " + std::string(sent));
  }
  return written < 0 ? 0 : 1;
}

void ClearDtr(SerialConnection& c) {
  if (!c.impl) return;
  Impl& s = *c.impl;
  std::lock_guard<std::mutex> lock(s.deviceMutex);
  if (s.device && !s.callPort) s.device->SetDtr(false);
}

bool PortGone(const SerialConnection& c) {
  return c.impl && c.impl->device && c.impl->device->Gone();
}

}  // namespace horalta
