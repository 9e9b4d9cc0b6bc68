#include "telephony/telephony_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"
#include "telephony/line_errors.h"

namespace horalta {
namespace {

using Slot = TelephonyBinding::Slot;

// The stand-in service library's script and counters.
struct FakeService {
  FakeService() {
    handle = dlopen(HORALTA_FAKE_TELEPHONY, RTLD_NOW);
    EXPECT_NE(handle, nullptr) << dlerror();
    script = reinterpret_cast<void (*)(int32_t, int32_t)>(dlsym(handle, "FakeTelephonyScript"));
    counts = reinterpret_cast<int (*)(int)>(dlsym(handle, "FakeTelephonyCalls"));
    script(0, 0);
    before[0] = counts(0);
    before[1] = counts(1);
  }
  // Calls of lineInitialize (0) or lineShutdown (1) since this was made.
  int calls(int which) const { return counts(which) - before[which]; }
  void* handle = nullptr;
  void (*script)(int32_t, int32_t) = nullptr;
  int (*counts)(int) = nullptr;
  int before[2] = {0, 0};
};

TEST(TelephonyBinding, WithoutTheLibraryEveryFunctionIsUnavailable) {
  TelephonyBinding binding("/nonexistent/libhoralta-telephony.so.1");
  EXPECT_EQ(binding.LibrarySlot(), Slot::NotTried);
  uint32_t app = 0, devices = 0, version = 0;
  EXPECT_EQ(binding.lineInitialize(&app, nullptr, nullptr, "Linevox", &devices),
            LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(binding.LibrarySlot(), Slot::Failed);
  EXPECT_EQ(binding.lineShutdown(1), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(binding.lineNegotiateAPIVersion(1, 0, 0x10004, 0x10004, &version, nullptr),
            LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(binding.lineDrop(1, nullptr, 0), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(binding.lineConfigDialogEdit(0, nullptr, "comm/datamodem", nullptr, 0, nullptr),
            LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(binding.FunctionSlot(0), Slot::Failed);
  EXPECT_EQ(binding.FunctionSlot(23), Slot::Failed);
  EXPECT_EQ(binding.FunctionSlot(5), Slot::NotTried);  // looked up only when called
  EXPECT_EQ(app, 0u);
  EXPECT_EQ(devices, 0u);
}

TEST(TelephonyBinding, CallsReachTheLibraryAndResultsComeBackUnchanged) {
  FakeService fake;
  TelephonyBinding binding(HORALTA_FAKE_TELEPHONY);
  uint32_t app = 0, devices = 0;
  EXPECT_EQ(binding.lineInitialize(&app, nullptr, nullptr, "Linevox", &devices), 0);
  EXPECT_EQ(app, 0x4Cu);
  EXPECT_EQ(devices, 2u);
  EXPECT_EQ(binding.LibrarySlot(), Slot::Resolved);
  EXPECT_EQ(binding.FunctionSlot(0), Slot::Resolved);

  fake.script(LINEERR_NODEVICE, LINEERR_REINIT);
  EXPECT_EQ(binding.lineInitialize(&app, nullptr, nullptr, "Linevox", &devices), LINEERR_NODEVICE);
  EXPECT_EQ(binding.lineShutdown(0x4C), LINEERR_REINIT);
  EXPECT_EQ(fake.calls(0), 2);
  EXPECT_EQ(fake.calls(1), 1);
}

TEST(TelephonyBinding, AFunctionTheLibraryLacksFailsAloneAndStaysFailed) {
  FakeService fake;
  TelephonyBinding binding(HORALTA_FAKE_TELEPHONY);
  void* icon = nullptr;
  EXPECT_EQ(binding.lineGetIcon(0, "comm", &icon), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(binding.FunctionSlot(21), Slot::Failed);
  EXPECT_EQ(binding.LibrarySlot(), Slot::Resolved);
  EXPECT_EQ(binding.lineShutdown(0x4C), 0);
  EXPECT_EQ(binding.lineGetIcon(0, "comm", &icon), LINEERR_OPERATIONUNAVAIL);
}

TEST(TelephonyBinding, AMissingLibraryIsNotLookedForAgain) {
  const std::string dir = test::MakeTempDir("horalta-binding");
  const std::string path = dir + "/libhoralta-telephony.so.1";
  TelephonyBinding binding(path);
  uint32_t app = 0, devices = 0;
  EXPECT_EQ(binding.lineInitialize(&app, nullptr, nullptr, "Linevox", &devices),
            LINEERR_OPERATIONUNAVAIL);

  // The library appears later: this binding keeps its answer, a new one finds it.
  std::filesystem::copy_file(HORALTA_FAKE_TELEPHONY, path);
  EXPECT_EQ(binding.lineInitialize(&app, nullptr, nullptr, "Linevox", &devices),
            LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(binding.lineShutdown(0x4C), LINEERR_OPERATIONUNAVAIL);
  TelephonyBinding fresh(path);
  EXPECT_EQ(fresh.lineInitialize(&app, nullptr, nullptr, "Linevox", &devices), 0);
  EXPECT_EQ(app, 0x4Cu);
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace horalta
