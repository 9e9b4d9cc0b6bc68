#pragma once
// The service's state: the line devices of the line file, the open lines
// and their calls, and the modem of each device that has an open line. One
// lock guards it all; the exported functions take it on the program's main
// thread and the modems' threads take it to move their calls on. Messages
// are collected under the lock and posted after it is released, each
// through the program's post function (applications.h), never called from
// here.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "horalta/telephony_abi.h"
#include "line_file.h"

namespace horalta::service {

class ModemLine;
struct CallRecord;

struct OpenLine {
  uint32_t handle = 0;
  uint32_t app = 0;
  uint32_t device = 0;
  uintptr_t instance = 0;
  uint32_t lineStates = 0;  // LINEDEVSTATE_ messages the program asked for
};

struct Registry {
  std::vector<LineSettings> lines;  // device n is lines[n]
  std::vector<SerialPort> ports;    // the machine's modems, as last seen
  bool loaded = false;
  std::map<uint32_t, OpenLine> openLines;                 // by line handle
  std::map<uint32_t, std::shared_ptr<CallRecord>> calls;  // by call handle
  std::map<uint32_t, std::unique_ptr<ModemLine>> modems;  // by device
  uint32_t nextHandle = 1;                                // lines and calls share one series
  uint32_t nextRequest = 1;

  uint32_t NewHandle();
  uint32_t NewRequest();
  // Reads the line file unless it was read already (and looks for the
  // machine's modems).
  void EnsureLoaded();
  bool ValidDevice(uint32_t device) const { return device < lines.size(); }
  const OpenLine* Line(uint32_t handle) const;
  std::shared_ptr<CallRecord> Call(uint32_t handle) const;
  ModemLine* Modem(uint32_t device) const;
};

std::mutex& ServiceMutex();
// Only with ServiceMutex held.
Registry& Service();

struct Message {
  uint32_t app;
  uint32_t device;
  uint32_t message;
  uintptr_t instance;
  uintptr_t first, second, third;
};
using Messages = std::vector<Message>;

// Only without ServiceMutex held.
void Post(const Messages& messages);
// LINE_LINEDEVSTATE(state) for each open line of the device that asked for
// that state with lineSetStatusMessages.
void AddDeviceState(const Registry& registry, uint32_t device, uint32_t state, Messages& out);

}  // namespace horalta::service
