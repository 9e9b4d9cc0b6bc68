// The helper's pure parts: the decision on a request, the policy file, and the
// clock_adjtime record, with a stand-in for the call so no test sets a clock.
#include "policy.h"

#include <gtest/gtest.h>
#include <sys/timex.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "clock_step.h"

namespace horalta::clockd {
namespace {

// Calls the decision, parsing and clock-record functions directly, without a helper process, and
// compares their results with tables of cases. Decide gets the caller, the policy and the kernel's
// clock status as plain values, so the tables can set up states the test machine is not in.
// StepSystemClock takes the function it calls as an argument; the tests hand it StandIn, which
// records what it was given in globals that the test has to reset first.
constexpr int64_t kSecond = 1000000000;
constexpr gid_t kGroup = 4711;

// Fills in the group and its name by hand, so no such group has to exist on the machine. A
// maxStepSeconds of 0 means no bound.
Policy MakePolicy(bool refuseWhileSynchronized, int64_t maxStepSeconds) {
  Policy policy;
  policy.refuseWhileSynchronized = refuseWhileSynchronized;
  policy.maxStepSeconds = maxStepSeconds;
  policy.group = kGroup;
  policy.groupName = "horalta";
  return policy;
}

TEST(ClockdDecide, SynchronizationAndMaxStepTable) {
  // Belongs to the group through its supplementary list, so the group check passes and each
  // verdict in the table depends on synchronization and step size alone.
  const Caller member{1000, 42, 1000, {27, kGroup}};
  const std::optional<int> synced = STA_PLL;  // STA_UNSYNC clear
  const std::optional<int> unsynced = STA_PLL | STA_UNSYNC;
  const std::optional<int> notChecked;  // the virtual clock
  struct Case {
    // Empty means the kernel was not asked, and then even refuseWhileSynchronized=true does not
    // refuse.
    std::optional<int> kernel;
    bool refuseWhileSynchronized;
    int64_t maxStep;
    Operation operation;
    int64_t stepNs;
    Status status;
    const char* reason;
  };
  // The reasons print seconds exactly, with trailing zeros dropped: 60000000001 ns is 60.000000001
  // s and -90500000000 ns is -90.5 s. INT64_MIN has no positive counterpart in 64 bits, so its row
  // guards against taking the size of a step by plain negation.
  const Case cases[] = {
      {synced, true, 0, kStep, kSecond, kRefused,
       "a time service keeps the clock synchronized (RefuseWhileSynchronized=yes)"},
      // A check is about the caller: a time service may be off by the call.
      {synced, true, 0, kCheck, 0, kGranted, ""},
      {synced, false, 0, kStep, kSecond, kGranted, ""},
      {unsynced, true, 0, kStep, kSecond, kGranted, ""},
      {unsynced, false, 0, kCheck, 0, kGranted, ""},
      {notChecked, true, 0, kStep, kSecond, kGranted, ""},
      // MaxStep bounds both ways, and exactly the bound is taken.
      {unsynced, true, 60, kStep, 60 * kSecond, kGranted, ""},
      {unsynced, true, 60, kStep, -60 * kSecond, kGranted, ""},
      {unsynced, true, 60, kStep, 60 * kSecond + 1, kRefused,
       "a step of 60.000000001 s is more than MaxStep=60 s"},
      {unsynced, true, 60, kStep, -90 * kSecond - kSecond / 2, kRefused,
       "a step of -90.5 s is more than MaxStep=60 s"},
      {unsynced, true, 60, kStep, INT64_MIN, kRefused,
       "a step of -9223372036.854775808 s is more than MaxStep=60 s"},
      {unsynced, true, 60, kCheck, 0, kGranted, ""},
      {unsynced, true, 0, kStep, INT64_MAX, kGranted, ""},
      {notChecked, false, 60, kStep, -61 * kSecond, kRefused,
       "a step of -61 s is more than MaxStep=60 s"},
      // Synchronization is told before the size of the step.
      {synced, true, 60, kStep, 90 * kSecond, kRefused,
       "a time service keeps the clock synchronized (RefuseWhileSynchronized=yes)"},
  };
  for (const Case& c : cases) {
    const Verdict verdict = Decide(member, MakePolicy(c.refuseWhileSynchronized, c.maxStep),
                                   c.operation, c.stepNs, c.kernel);
    SCOPED_TRACE(std::to_string(c.stepNs) + " maxStep " + std::to_string(c.maxStep));
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.reason, c.reason);
    // Strictly less, which leaves room for the terminating zero when the reason goes into the
    // reply's fixed field.
    EXPECT_LT(verdict.reason.size(), size_t(kReasonSize));
  }
}

TEST(ClockdDecide, RootAlwaysMayAndOthersOnlyInTheGroup) {
  const Policy policy = MakePolicy(false, 0);
  struct Case {
    Caller caller;
    Status status;
  };
  const Case cases[] = {
      {{0, 1, 0, {}}, kGranted},
      {{1000, 2, kGroup, {}}, kGranted},            // the primary group
      {{1000, 3, 1000, {5, kGroup, 9}}, kGranted},  // a supplementary group
      {{1000, 4, 1000, {5, 9}}, kRefused},
      {{65534, 5, 65534, {}}, kRefused},
  };
  for (const Case& c : cases) {
    // Unlike synchronization and MaxStep, membership decides a check as well as a step.
    for (Operation operation : {kCheck, kStep}) {
      const Verdict verdict = Decide(c.caller, policy, operation, kSecond, std::nullopt);
      EXPECT_EQ(verdict.status, c.status) << c.caller.uid << " " << c.caller.pid;
      if (c.status == kRefused) {
        EXPECT_EQ(verdict.reason,
                  "uid " + std::to_string(c.caller.uid) + " is not in the group horalta");
      }
    }
  }
  // Root is not held to the group, but is to the policy.
  const Verdict rootSynced = Decide({0, 1, 0, {}}, MakePolicy(true, 0), kStep, 1, STA_PLL);
  EXPECT_EQ(rootSynced.status, kRefused);
}

TEST(ClockdConfig, ParsesTheKeysAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    int64_t maxStep;
    bool refuse;
    const char* error;
  };
  // The two large values sit on either side of what fits: 9223372036 s is 9223372036000000000 ns,
  // below INT64_MAX at 9223372036854775807, while one second more would overflow once turned into
  // nanoseconds.
  const Case cases[] = {
      {"", true, 0, true, ""},
      {"# comment\n\n  MaxStep = 120 \nRefuseWhileSynchronized=no\n", true, 120, false, ""},
      {"MaxStep=0\r\nRefuseWhileSynchronized=yes", true, 0, true, ""},
      {"MaxStep=9223372036", true, 9223372036, true, ""},
      {"MaxStep=9223372037", false, 0, true, "line 1: MaxStep takes whole seconds"},
      {"MaxStep=-5", false, 0, true, "line 1: MaxStep takes whole seconds"},
      {"MaxStep=1.5", false, 0, true, "line 1: MaxStep takes whole seconds"},
      {"MaxStep=", false, 0, true, "line 1: MaxStep takes whole seconds"},
      {"\nRefuseWhileSynchronized=true", false, 0, true,
       "line 2: RefuseWhileSynchronized takes yes or no"},
      {"maxstep=5", false, 0, true, "line 1: unknown key maxstep"},
      {"MaxStep 5", false, 0, true, "line 1: not Key=value"},
  };
  for (const Case& c : cases) {
    // A new Policy for each text, so a key that is not mentioned shows its default: no bound, and
    // refusing while synchronized.
    Policy policy;
    std::string error;
    EXPECT_EQ(ParseConfig(c.text, policy, error), c.ok) << c.text;
    // rfind from position 0 tests for a prefix, so the table needs only the start of each message.
    // An empty prefix matches anything, so successful rows rely on the return value.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
    if (c.ok) {
      EXPECT_EQ(policy.maxStepSeconds, c.maxStep) << c.text;
      EXPECT_EQ(policy.refuseWhileSynchronized, c.refuse) << c.text;
    }
  }
}

TEST(ClockdConfig, AMissingFileGivesTheDefaults) {
  Policy policy;
  std::string error;
  EXPECT_TRUE(LoadConfig("/nonexistent/horalta/clockd.conf", policy, error)) << error;
  EXPECT_EQ(policy.maxStepSeconds, 0);
  EXPECT_TRUE(policy.refuseWhileSynchronized);
}

TEST(ClockdStep, TheRecordHoldsTheStepWithNanosecondsBelowASecond) {
  struct Case {
    int64_t stepNs;
    int64_t seconds;
    int64_t nanoseconds;
  };
  // Seconds are rounded down and the rest is added as a positive part: -250000000 ns becomes -1 s
  // plus 750000000 ns. INT64_MIN is -9223372036.854775808 s, hence -9223372037 s plus 145224192
  // ns.
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 1},
      {-1, -1, 999999999},
      {kSecond, 1, 0},
      {-kSecond, -1, 0},
      {-kSecond / 4, -1, 750000000},
      {-3 * kSecond / 2, -2, 500000000},
      {3 * kSecond / 2, 1, 500000000},
      {INT64_MAX, 9223372036, 854775807},
      {INT64_MIN, -9223372037, 145224192},
  };
  for (const Case& c : cases) {
    const timex tx = StepTimex(c.stepNs);
    // With ADJ_NANO the kernel reads tv_usec as nanoseconds, which is why that field is compared
    // with nanoseconds below.
    EXPECT_EQ(tx.modes, unsigned(ADJ_SETOFFSET | ADJ_NANO)) << c.stepNs;
    EXPECT_EQ(tx.time.tv_sec, c.seconds) << c.stepNs;
    EXPECT_EQ(tx.time.tv_usec, c.nanoseconds) << c.stepNs;
    // Nothing else is asked of the kernel.
    EXPECT_EQ(tx.offset, 0);
    EXPECT_EQ(tx.freq, 0);
    EXPECT_EQ(tx.status, 0);
  }
}

// The stand-in for clock_adjtime: what it was given, and what it answers.
clockid_t givenClock = -1;
timex givenRecord{};
int calls = 0;
// 0 makes StandIn succeed; any other value is the errno it fails with.
int answerErrno = 0;

int StandIn(clockid_t clock, timex* tx) {
  ++calls;
  givenClock = clock;
  // Copied and not kept as a pointer, since the caller's record may be gone by the time the test
  // looks at it.
  givenRecord = *tx;
  // Follows clock_adjtime: a clock state on success, or -1 with errno set.
  if (answerErrno == 0) return TIME_OK;
  errno = answerErrno;
  return -1;
}

TEST(ClockdStep, OneCallOnTheRealtimeClockAndItsErrno) {
  // These globals outlive a test, so they are set afresh before the first call.
  calls = 0;
  answerErrno = 0;
  EXPECT_EQ(StepSystemClock(-kSecond / 4, StandIn), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(givenClock, CLOCK_REALTIME);
  EXPECT_EQ(givenRecord.modes, unsigned(ADJ_SETOFFSET | ADJ_NANO));
  EXPECT_EQ(givenRecord.time.tv_sec, -1);
  EXPECT_EQ(givenRecord.time.tv_usec, 750000000);

  answerErrno = EPERM;
  // The error comes back as the errno value itself and not as -1. A count of 2 afterwards shows
  // that the failed call was not repeated.
  EXPECT_EQ(StepSystemClock(kSecond, StandIn), EPERM);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace horalta::clockd
