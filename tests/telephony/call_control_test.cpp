#include <dlfcn.h>
#include <gtest/gtest.h>

#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"
#include "telephony/line_errors.h"
#include "telephony/telephony.h"

namespace horalta {
namespace {

class CallControl : public ::testing::Test {
 protected:
  void SetUp() override {
    core.desktop = &desktop;
    core.clock = &clock;
    core.telephony.binding = TelephonyBinding("/nonexistent/libhoralta-telephony.so.1");
    dir = test::MakeTempDir("horalta-call");
    core.programDir = dir + "/";
  }
  void TearDown() override { test::RemoveTree(dir); }
  // Starts from the stand-in service library instead of a missing one.
  void UseFakeService(int32_t initialize = 0, int32_t shutdown = 0) {
    core.telephony.binding = TelephonyBinding(HORALTA_FAKE_TELEPHONY);
    void* handle = dlopen(HORALTA_FAKE_TELEPHONY, RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    reinterpret_cast<void (*)(int32_t, int32_t)>(dlsym(handle, "FakeTelephonyScript"))(initialize,
                                                                                       shutdown);
    calls = reinterpret_cast<int (*)(int)>(dlsym(handle, "FakeTelephonyCalls"));
    initializeCallsBefore = calls(0);
  }
  int InitializeCalls() const { return calls(0) - initializeCallsBefore; }

  test::FakeDesktop desktop;
  test::ManualClock clock;
  Core core;
  std::string dir;
  int (*calls)(int) = nullptr;
  int initializeCallsBefore = 0;
};

struct LineErrorCase {
  int32_t code;
  bool showError;
  int answer;  // the button pressed, when a box shows
  int expected;
  const char* caption;  // "" when no box shows
  bool setsTapiNotice;
};

TEST_F(CallControl, ReportLineErrorJudgesEveryCode) {
  const LineErrorCase cases[] = {
      {0, true, IDOK, 1, "", false},
      {17, true, IDOK, 0, "", false},  // a request identifier
      {LINEERR_OPERATIONUNAVAIL, true, IDOK, 0, "", false},
      {LINEERR_ALLOCATED, true, IDOK, 0, "", false},
      {LINEERR_INIFILECORRUPT, false, IDCANCEL, 0, "Warning", true},
      {LINEERR_INVALLOCATION, false, IDOK, 1, "Warning", true},
      {LINEERR_INVALCARD, false, IDOK, 1, "Warning", true},
      {LINEERR_NODRIVER, false, IDOK, 0, "Warning", true},
      {LINEERR_NOMEM, false, IDOK, 0, "Error", true},
      {LINEERR_OPERATIONFAILED, false, IDOK, 0, "", true},
      {LINEERR_OPERATIONFAILED, true, IDOK, 0, "Error", true},
      {LINEERR_RESOURCEUNAVAIL, false, IDRETRY, 0, "", true},
      {LINEERR_RESOURCEUNAVAIL, true, IDRETRY, 1, "Warning", true},
      {LINEERR_RESOURCEUNAVAIL, true, IDCANCEL, 0, "Warning", true},
      {LINEERR_REINIT, true, IDOK, 0, "", false},
      {LINEERR_NOMULTIPLEINSTANCE, false, IDOK, 0, "Warning", true},
  };
  for (const LineErrorCase& c : cases) {
    test::FakeDesktop boxes;
    core.desktop = &boxes;
    core.notices.LastNoticeId = 0;
    core.settings.Options[5] = c.showError ? 1 : 0;
    boxes.QueueAnswer(c.answer);
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " show error " << c.showError);
    EXPECT_EQ(ReportLineError(core, c.code), c.expected);
    const auto shown = boxes.Boxes();
    if (c.caption[0] == '\0') {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].caption, c.caption);
    }
    EXPECT_EQ(core.notices.LastNoticeId, c.setsTapiNotice ? kTapiErrorNotice : 0);
  }
  core.desktop = &desktop;
}

TEST_F(CallControl, WithoutTheServiceTelephonyFailsToStartSilently) {
  EXPECT_EQ(OpenTelephony(core), 0);
  EXPECT_EQ(OpenTelephony(core), 0);
  EXPECT_EQ(core.telephony.LineApp, 0u);
  EXPECT_FALSE(core.telephony.Initialising);
  EXPECT_TRUE(desktop.Boxes().empty());
  EXPECT_TRUE(desktop.Traces().empty());
  EXPECT_EQ(core.notices.LastNoticeId, 0);

  EXPECT_EQ(PlaceCall(core, 1), 0);
  EXPECT_FALSE(core.telephony.CallInProgress);
  EXPECT_EQ(CloseTelephony(core), 1);
  EXPECT_TRUE(desktop.Boxes().empty());
}

TEST_F(CallControl, OpenTelephonyStartsOnceAndRefusesReentry) {
  UseFakeService();
  core.telephony.Initialising = true;  // as if re-entered from a dispatched message
  EXPECT_EQ(OpenTelephony(core), 0);
  EXPECT_EQ(InitializeCalls(), 0);
  core.telephony.Initialising = false;

  EXPECT_EQ(OpenTelephony(core), 1);
  EXPECT_EQ(core.telephony.LineApp, 0x4Cu);  // the service was given "Linevox"
  EXPECT_EQ(core.telephony.DeviceCount, 2u);
  EXPECT_EQ(OpenTelephony(core), 1);
  EXPECT_EQ(InitializeCalls(), 1);
  EXPECT_EQ(desktop.Traces(), std::vector<std::string>{"Tapi initialized."});
}

TEST_F(CallControl, OpenTelephonyTriesAgainWhileTheUserAsksToRetry) {
  UseFakeService(LINEERR_RESOURCEUNAVAIL);
  core.settings.Options[5] = 1;  // Show Error
  desktop.QueueAnswer(IDRETRY);
  desktop.QueueAnswer(IDCANCEL);
  EXPECT_EQ(OpenTelephony(core), 0);
  EXPECT_EQ(InitializeCalls(), 2);
  EXPECT_EQ(desktop.Boxes().size(), 2u);
  EXPECT_FALSE(core.telephony.Initialising);
}

TEST_F(CallControl, CloseTelephonyShutsDownAndReportsAFailedShutdown) {
  UseFakeService(0, LINEERR_OPERATIONFAILED);
  core.settings.Options[5] = 0;  // Show Error off: only the shutdown's own box shows
  ASSERT_EQ(OpenTelephony(core), 1);
  EXPECT_EQ(CloseTelephony(core), 1);
  EXPECT_EQ(core.telephony.LineApp, 0u);
  const auto boxes = desktop.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Unable to Use Line");
  EXPECT_EQ(boxes[0].text, "lineShutdown unhandled error: ");
  EXPECT_EQ(core.notices.LastNoticeId, kTapiErrorNotice);
  EXPECT_EQ(desktop.Traces().back(), "TAPI uninitialized.");
  EXPECT_EQ(CloseTelephony(core), 1);  // nothing left to shut down
  EXPECT_EQ(desktop.Boxes().size(), 1u);
}

TEST_F(CallControl, PlaceCallDuringACallOnlyTraces) {
  UseFakeService();
  core.telephony.CallInProgress = true;
  EXPECT_EQ(PlaceCall(core, 1), 0);
  EXPECT_EQ(InitializeCalls(), 0);
  EXPECT_EQ(desktop.Traces(), std::vector<std::string>{"A call is already being handled"});
}

TEST_F(CallControl, EndCallWithoutACallChangesNothing) {
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_EQ(core.run.CallEnded, 0);
  EXPECT_TRUE(desktop.Traces().empty());
  core.telephony.CallInProgress = true;
  core.telephony.StoppingCall = true;  // a nested call while one is being ended
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_TRUE(core.telephony.CallInProgress);
}

TEST_F(CallControl, EndCallBeforeTheClockWasSetLeavesTheEndToTheRun) {
  core.telephony.CallInProgress = true;
  core.telephony.CommStarted = true;
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_EQ(core.run.CallEnded, 1);
  EXPECT_FALSE(core.telephony.CallInProgress);
  EXPECT_FALSE(core.telephony.CommStarted);
  EXPECT_FALSE(core.telephony.StoppingCall);
  EXPECT_EQ(desktop.Traces(),
            (std::vector<std::string>{"Stopping Call in progress", "Call stopped"}));
}

TEST_F(CallControl, EndCallAfterTheClockWasSetGoesIdle) {
  core.run.TickMode = kModeSyncConnected;
  core.run.RunResult = 1;
  core.telephony.CallInProgress = true;
  EXPECT_EQ(EndCall(core), 1);
  EXPECT_EQ(core.run.CallEnded, 0);
  EXPECT_EQ(core.run.TickMode, core.settings.DisplayPeriod);
}

}  // namespace
}  // namespace horalta
