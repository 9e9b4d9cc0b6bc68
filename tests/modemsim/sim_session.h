#pragma once
// A simulator started through the e2e harness with an AT client on it.
#include <chrono>
#include <string>
#include <vector>

#include "support/e2e_harness.h"
#include "support/e2e_modem_client.h"

namespace horalta::test {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct SimSession {
  E2eHarness run{"modemsim-test"};
  ModemClient modem;

  bool Start(const std::vector<std::string>& args = {}) {
    return run.StartSimulator(args) && modem.Open(run.SimulatorDevice());
  }

  // Dials and waits for CONNECT; returns the CONNECT line ("CONNECT 1200"),
  // or whatever final result came instead.
  std::string Dial(const std::string& command, milliseconds timeout = seconds(20)) {
    const std::string reply = modem.Command(command, timeout);
    for (const char* result :
         {"CONNECT", "NO CARRIER", "BUSY", "NO DIALTONE", "NO ANSWER", "ERROR"}) {
      const size_t at = reply.find(result);
      if (at != std::string::npos) return reply.substr(at, reply.find('\r', at) - at);
    }
    return reply;
  }

  // Hangs up the way a port that closes does, and reopens the device. The
  // simulator sees the close and the open only on its next turn, which a
  // loaded machine may delay past a command sent at once: the modem is
  // ready again when it answers AT.
  bool Reopen() {
    modem.Close();
    if (!modem.Open(run.SimulatorDevice())) return false;
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (modem.Command("AT", seconds(2)).find("OK") != std::string::npos) {
        modem.Clear();
        return true;
      }
    }
    return false;
  }
};

// Seconds between two real times, for readable failure messages.
inline double SecondsBetween(int64_t fromNs, int64_t toNs) {
  return static_cast<double>(toNs - fromNs) / 1e9;
}

}  // namespace horalta::test
