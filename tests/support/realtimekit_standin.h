#pragma once
// A private message bus (dbus-daemon with a configuration of its own, on a
// socket in a scratch directory) and a stand-in for the desktop's
// RealtimeKit service on it, for the tests and the benchmark of the timing
// threads' priority. Point DBUS_SYSTEM_BUS_ADDRESS at Address().
//
// The stand-in grants what RealtimeKit grants and checks what it checks:
// the thread must belong to the calling process (its task under /proc), the
// process's RLIMIT_RTTIME must be at most RTTimeUSecMax, the priority
// within MaxRealtimePriority, the nice level not below MinNiceLevel. A grant
// is applied for real (sched_setscheduler with SCHED_RR and
// SCHED_RESET_ON_FORK, or setpriority), which needs CAP_SYS_NICE; without
// it the request is refused as RealtimeKit would refuse it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_harness.h"

namespace horalta::test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // False, with Error() saying why, when dbus-daemon is missing or did not
  // come up.
  bool Start();
  const std::string& Address() const { return address_; }
  const std::string& Error() const { return error_; }
  // Whether dbus-daemon is installed at all (a test skips without it).
  static bool DaemonInstalled();

 private:
  std::string dir_;
  std::string address_;
  std::string error_;
  ChildProcess daemon_;
};

class RealtimeKitStandIn {
 public:
  struct Policy {
    bool grantRealtime = true;
    bool grantHighPriority = true;
    bool answer = true;  // false: takes the name and never answers
    int maxRealtimePriority = 20;
    int minNiceLevel = -15;
    int64_t rtTimeUSecMax = 200000;
  };
  struct Request {
    std::string method;
    pid_t caller = 0;
    uint64_t thread = 0;
    int64_t value = 0;  // priority or nice level
    bool granted = false;
    std::string refusal;
  };

  RealtimeKitStandIn() = default;
  ~RealtimeKitStandIn();
  RealtimeKitStandIn(const RealtimeKitStandIn&) = delete;
  RealtimeKitStandIn& operator=(const RealtimeKitStandIn&) = delete;

  // Connects to the bus at `address`, takes RealtimeKit's name and serves it
  // on a thread of its own until destroyed.
  bool Start(const std::string& address, const Policy& policy);
  std::vector<Request> Requests() const;
  const std::string& Error() const { return error_; }

 private:
  void Serve();

  void* connection_ = nullptr;  // DBusConnection*
  Policy policy_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::string error_;
};

}  // namespace horalta::test
