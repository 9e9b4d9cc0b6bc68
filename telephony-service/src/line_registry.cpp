/*
 * Keeps the tables of lines, modems and calls that the whole process shares, and passes messages
 * on to programs. Service() takes no lock itself; callers hold ServiceMutex while they use the
 * tables. AddDeviceState only collects messages, and Post delivers them as a separate step.
 */
#include "line_registry.h"

#include "applications.h"
#include "modem_line.h"

namespace horalta::service {

// After 0x7FFFFFFF the count restarts at 1, so the wrap never yields 0 or a value that is negative
// as an int32_t.
uint32_t Registry::NewHandle() {
  const uint32_t h = nextHandle++;
  if (nextHandle == 0 || nextHandle > 0x7FFFFFFF) nextHandle = 1;
  return h;
}

uint32_t Registry::NewRequest() {
  const uint32_t r = nextRequest++;
  if (nextRequest == 0 || nextRequest > 0x7FFFFFFF) nextRequest = 1;
  return r;
}

// The ports come first because LoadLines needs them when it has to make the line file. Clearing
// loaded forces a fresh read.
void Registry::EnsureLoaded() {
  if (loaded) return;
  ports = ListPorts(OpenPortSource()->Devices());
  lines = LoadLines(ports);
  loaded = true;
}

const OpenLine* Registry::Line(uint32_t handle) const {
  auto it = openLines.find(handle);
  return it == openLines.end() ? nullptr : &it->second;
}

std::shared_ptr<CallRecord> Registry::Call(uint32_t handle) const {
  auto it = calls.find(handle);
  return it == calls.end() ? nullptr : it->second;
}

ModemLine* Registry::Modem(uint32_t device) const {
  auto it = modems.find(device);
  return it == modems.end() ? nullptr : it->second.get();
}

std::mutex& ServiceMutex() {
  static std::mutex mutex;
  return mutex;
}

Registry& Service() {
  // Never destroyed: a modem's thread may still run when the process ends.
  static Registry* registry = new Registry;
  return *registry;
}

void Post(const Messages& messages) {
  for (const Message& m : messages)
    PostMessage(m.app, m.device, m.message, m.instance, m.first, m.second, m.third);
}

// A line opened by lineOpen starts with no states selected, so it gets nothing until
// lineSetStatusMessages sets the matching bit.
void AddDeviceState(const Registry& registry, uint32_t device, uint32_t state, Messages& out) {
  for (const auto& [handle, line] : registry.openLines) {
    if (line.device == device && (line.lineStates & state))
      out.push_back({line.app, handle, LINE_LINEDEVSTATE, line.instance, state, 0, 0});
  }
}

}  // namespace horalta::service
