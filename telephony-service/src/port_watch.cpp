/*
 * Keeps the registry's port list in step with the machine by comparing each new listing with the
 * last. StartPortWatch hands a change source to a thread running Follow, which sleeps until
 * devices change, lists the ports and has ApplyPorts update the registry and collect messages.
 * StopPortWatch wakes that thread through an eventfd and joins it.
 */
#include "port_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "applications.h"
#include "modem_line.h"
#include "trace.h"

namespace horalta::service {

namespace {

struct Watch {
  std::mutex mutex;  // guards starting and stopping
  std::thread thread;
  int stopFd = -1;
};

Watch& TheWatch() {
  // Never destroyed: a program may end without lineShutdown, its thread
  // still running.
  static Watch* watch = new Watch;
  return *watch;
}

bool Listed(const std::vector<SerialPort>& ports, const SerialPort& port) {
  // Ports are matched by device node alone, so a modem that comes back under another node counts
  // as one gone and one new.
  return std::any_of(ports.begin(), ports.end(),
                     [&](const SerialPort& p) { return p.devnode == port.devnode; });
}

void Follow(std::unique_ptr<PortSource> source, int stopFd) {
  for (;;) {
    pollfd fds[2] = {{source->ChangeFd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the changes, so a stop wins when both are ready.
    if (fds[1].revents) return;
    if (!source->TakeChanges()) continue;
    std::vector<SerialPort> now = ListPorts(source->Devices());
    Messages out;
    {
      std::lock_guard lock(ServiceMutex());
      ApplyPorts(Service(), std::move(now), out);
    }
    Post(out);
  }
}

}  // namespace

void ApplyPorts(Registry& r, std::vector<SerialPort> now, Messages& out) {
  if (!r.loaded) return;
  for (const SerialPort& gone : r.ports) {
    if (Listed(now, gone)) continue;
    // Looked up with the old list, as the port is no longer in now; arrivals below are looked up
    // with now.
    const int line = LineOfPort(r.lines, gone, r.ports);
    Trace(gone.Label() + " unplugged");
    if (line < 0) continue;
    // A modem in use finds out by itself, and ends its call.
    const ModemLine* modem = r.Modem(uint32_t(line));
    if (!modem || !modem->HasDevice())
      AddDeviceState(r, uint32_t(line), LINEDEVSTATE_DISCONNECTED, out);
  }
  for (const SerialPort& port : now) {
    if (Listed(r.ports, port)) continue;
    Trace(port.Label() + " plugged in at " + port.stablePath);
    const int line = LineOfPort(r.lines, port, now);
    if (line >= 0) {
      AddDeviceState(r, uint32_t(line), LINEDEVSTATE_CONNECTED, out);
      continue;
    }
    r.lines.push_back(PortLine(port, r.lines));
    if (!SaveLines(r.lines)) Trace("cannot save the line file");
    // The device number is the index of the line just added: with two lines before, the new one is
    // device 2.
    const uintptr_t device = r.lines.size() - 1;
    ForEachApplication([&](uint32_t app) {
      out.push_back({app, 0, LINE_CREATE, 0, device, 0, 0});
    });
  }
  // Replaced last, since both loops compare against the old list.
  r.ports = std::move(now);
}

void StartPortWatch() {
  Watch& w = TheWatch();
  std::lock_guard lock(w.mutex);
  if (w.thread.joinable()) return;
  // Opened here, so that nothing that happens once lineInitialize has
  // returned is missed.
  std::unique_ptr<PortSource> source = OpenPortSource();
  if (source->ChangeFd() < 0) return;
  w.stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (w.stopFd < 0) return;
  w.thread = std::thread(Follow, std::move(source), w.stopFd);
}

void StopPortWatch() {
  Watch& w = TheWatch();
  std::lock_guard lock(w.mutex);
  if (!w.thread.joinable()) return;
  const uint64_t one = 1;
  if (::write(w.stopFd, &one, sizeof one) < 0) Trace("cannot stop the modem watch");
  // Follow may be waiting for ServiceMutex, so a caller holding it would wait here forever.
  w.thread.join();
  ::close(w.stopFd);
  w.stopFd = -1;
}

}  // namespace horalta::service
