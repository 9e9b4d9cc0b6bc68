// A timing thread asks RealtimeKit (a stand-in on a private bus) for
// real-time priority and falls back to what it may take by itself when the
// service is missing, silent or refuses; it drops back afterwards.
#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/realtimekit_standin.h"

namespace horalta {
namespace {

using test::PrivateBus;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
using test::RealtimeKitStandIn;

int PolicyNow() { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }
int NiceNow() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

long long LockedKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmLck:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// Whether this process may set SCHED_RR (the stand-in applies its grants).
bool MayUseRealtime() {
  sched_param p{};
  p.sched_priority = 1;
  std::thread probe;
  bool ok = false;
  probe = std::thread([&] {
    ok = sched_setscheduler(0, SCHED_RR, &p) == 0;
    sched_param none{};
    sched_setscheduler(0, SCHED_OTHER, &none);
  });
  probe.join();
  return ok;
}

// The process limits a test changes, put back after it.
class LimitsKept {
 public:
  LimitsKept() {
    getrlimit(RLIMIT_RTTIME, &rttime_);
    getrlimit(RLIMIT_NICE, &nice_);
  }
  ~LimitsKept() {
    setrlimit(RLIMIT_RTTIME, &rttime_);
    setrlimit(RLIMIT_NICE, &nice_);
  }

 private:
  rlimit rttime_{};
  rlimit nice_{};
};

class ThreadPriorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old) oldAddress_ = old;
    hadAddress_ = old != nullptr;
  }
  void TearDown() override {
    if (hadAddress_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_.c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // A private bus named as the system bus; false (the test skipped)
  // without dbus-daemon.
  bool StartBus() {
    if (!PrivateBus::DaemonInstalled()) return false;
    bus_ = std::make_unique<PrivateBus>();
    EXPECT_TRUE(bus_->Start()) << bus_->Error();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address().c_str(), 1);
    return true;
  }
  // The same with the stand-in on it.
  bool StartStandIn(const RealtimeKitStandIn::Policy& policy) {
    if (!StartBus()) return false;
    standIn_ = std::make_unique<RealtimeKitStandIn>();
    EXPECT_TRUE(standIn_->Start(bus_->Address(), policy)) << standIn_->Error();
    return true;
  }

  // Raises a thread of its own, checks it there with `during`, drops it
  // and checks it is back where it was.
  template <typename During>
  PriorityGrant RaiseOnThread(During during, std::initializer_list<PageRange> buffers = {}) {
    PriorityGrant grant;
    std::thread t([&] {
      const int nice = NiceNow();
      const pid_t tid = gettid();
      grant = priority_.Raise(buffers);
      during(grant, tid);
      priority_.Drop(grant);
      EXPECT_EQ(PolicyNow(), SCHED_OTHER);
      EXPECT_EQ(NiceNow(), nice);
    });
    t.join();
    return grant;
  }

  ThreadPriority priority_;
  LimitsKept limits_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<RealtimeKitStandIn> standIn_;
  std::string oldAddress_;
  bool hadAddress_ = false;
};

TEST_F(ThreadPriorityTest, RealtimeKitGrantsRoundRobinWithinItsLimits) {
  if (!MayUseRealtime()) GTEST_SKIP() << "the stand-in cannot grant SCHED_RR without CAP_SYS_NICE";
  // The priority asked for, lowered to the service's maximum.
  for (const auto& [maxPriority, expected] : {std::pair{20, 5}, std::pair{3, 3}}) {
    SCOPED_TRACE("MaxRealtimePriority " + std::to_string(maxPriority));
    RealtimeKitStandIn::Policy policy;
    policy.maxRealtimePriority = maxPriority;
    policy.rtTimeUSecMax = 150000;
    if (!StartStandIn(policy)) GTEST_SKIP() << "dbus-daemon is not installed";
    pid_t raisedTid = 0;
    RaiseOnThread([&](const PriorityGrant& g, pid_t tid) {
      raisedTid = tid;
      EXPECT_EQ(g.level, PriorityLevel::Realtime) << g.notes;
      EXPECT_EQ(g.priority, expected);
      EXPECT_EQ(PolicyNow(), SCHED_RR);
      EXPECT_NE(sched_getscheduler(0) & SCHED_RESET_ON_FORK, 0);
      sched_param p{};
      sched_getparam(0, &p);
      EXPECT_EQ(p.sched_priority, expected);
      rlimit rt{};
      getrlimit(RLIMIT_RTTIME, &rt);
      EXPECT_LE(rt.rlim_max, 150000u);
    });
    const auto requests = standIn_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "MakeThreadRealtime");
    EXPECT_EQ(requests[0].thread, uint64_t(raisedTid));
    EXPECT_EQ(requests[0].caller, getpid());
    standIn_.reset();
    bus_.reset();
  }
}

TEST_F(ThreadPriorityTest, RefusedRealtimeTakesRealtimeKitsHighPriority) {
  if (!MayUseRealtime()) GTEST_SKIP() << "the stand-in cannot lower a nice level";
  RealtimeKitStandIn::Policy policy;
  policy.grantRealtime = false;
  policy.minNiceLevel = -11;
  if (!StartStandIn(policy)) GTEST_SKIP() << "dbus-daemon is not installed";
  RaiseOnThread([&](const PriorityGrant& g, pid_t) {
    EXPECT_EQ(g.level, PriorityLevel::HighPriority) << g.notes;
    EXPECT_EQ(NiceNow(), -11);
    EXPECT_EQ(PolicyNow(), SCHED_OTHER);
    EXPECT_NE(g.notes.find("refused real-time"), std::string::npos) << g.notes;
  });
  const auto requests = standIn_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "MakeThreadHighPriority");
  EXPECT_EQ(requests[1].value, -11);
}

// Without any grant the thread takes the nice level RLIMIT_NICE allows
// (20 - limit), or stays as it is; the run is never held up.
TEST_F(ThreadPriorityTest, WithoutRealtimeKitTheThreadTakesWhatItMay) {
  enum class Where { NoBus, BusOnly, Service };
  struct Case {
    const char* name;
    Where where;
    RealtimeKitStandIn::Policy policy;
    const char* note;
  };
  RealtimeKitStandIn::Policy refusing;
  refusing.grantRealtime = false;
  refusing.grantHighPriority = false;
  RealtimeKitStandIn::Policy silent;
  silent.answer = false;
  const Case cases[] = {
      {"no bus", Where::NoBus, {}, "no system bus"},
      {"bus without RealtimeKit", Where::BusOnly, {}, "no RealtimeKit"},
      {"RealtimeKit refuses", Where::Service, refusing, "refused a high priority"},
      {"RealtimeKit silent", Where::Service, silent, "no RealtimeKit"},
  };
  rlimit niceLimit{25, 25};
  const bool mayLower = setrlimit(RLIMIT_NICE, &niceLimit) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.where == Where::NoBus) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/horalta-bus", 1);
    } else if (!(c.where == Where::BusOnly ? StartBus() : StartStandIn(c.policy))) {
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    const auto start = std::chrono::steady_clock::now();
    RaiseOnThread([&](const PriorityGrant& g, pid_t) {
      EXPECT_EQ(PolicyNow(), SCHED_OTHER);
      if (mayLower) {
        EXPECT_EQ(g.level, PriorityLevel::Nice) << g.notes;
        EXPECT_EQ(NiceNow(), -5);
      }
      EXPECT_NE(g.notes.find(c.note), std::string::npos) << g.notes;
    });
    // A silent service costs the bus call's time-out, once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    standIn_.reset();
    bus_.reset();
  }
}

TEST_F(ThreadPriorityTest, LocksTheStackAndBuffersWhileRaised) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/horalta-bus", 1);
  static char buffer[3 * 4096];
  const long long before = LockedKiB();
  const PriorityGrant g = RaiseOnThread(
      [&](const PriorityGrant& grant, pid_t) {
        size_t bytes = 0;
        for (const auto& r : grant.locked) bytes += r.length;
        if (bytes == 0) {
          // RLIMIT_MEMLOCK too small here: said, and the thread goes on.
          EXPECT_NE(grant.notes.find("not locked"), std::string::npos) << grant.notes;
          return;
        }
        EXPECT_GE(grant.locked.size(), 2u) << grant.notes;
        EXPECT_NE(ThreadPriority::Describe(grant).find("KiB locked"), std::string::npos);
        // The sanitizers make mlock do nothing.
        if (!kSanitized) {
          EXPECT_GE(LockedKiB(), before + static_cast<long long>(sizeof buffer / 1024))
              << grant.notes;
        }
      },
      {{buffer, sizeof buffer}});
  EXPECT_EQ(LockedKiB(), before);
  EXPECT_TRUE(g.locked.empty());
}

}  // namespace
}  // namespace horalta
