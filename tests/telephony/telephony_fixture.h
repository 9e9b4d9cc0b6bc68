#pragma once
// The logic of the Telephony link against the scripted service: a Core with
// the fake desktop (whose task queue is the main loop the service posts
// to), a manual clock and a scratch program directory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"
#include "telephony/fake_service/scripted_service.h"
#include "telephony/line_errors.h"
#include "telephony/run_link.h"
#include "telephony/telephony.h"

namespace horalta::test {

class TelephonyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(HORALTA_SCRIPTED_TELEPHONY, RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto find =
        reinterpret_cast<fake_telephony::Service* (*)()>(dlsym(handle_, "FakeTelephonyService"));
    ASSERT_NE(find, nullptr);
    service = find();
    *service = fake_telephony::Service{};
    core.desktop = &desktop;
    core.clock = &clock;
    core.telephony->binding = TelephonyBinding(HORALTA_SCRIPTED_TELEPHONY);
    dir = MakeTempDir("horalta-tel");
    core.programDir = dir + "/";
    SerialConnection& c = core.serial;
    c.desktop = &desktop;
    c.runActive = &core.run.RunActive;
    c.stopListening = &core.run.StopListening;
    c.programDir = core.programDir;
    c.onLine = [this](std::string_view line, std::chrono::steady_clock::time_point) {
      std::lock_guard<std::mutex> lock(linesMu_);
      lines_.emplace_back(line);
      return true;
    };
    core.settings.Host[core.settings.Country] = "555-0100";
  }
  void TearDown() override {
    CloseTelephony(core);
    desktop.RunPendingTasks();
    *service = fake_telephony::Service{};
    RemoveTree(dir);
  }

  void ShowError(bool on) { core.settings.Options[5] = on ? 1 : 0; }
  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    for (const BoxCall& b : desktop.Boxes()) out.push_back(b.caption);
    return out;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const BoxCall& b : desktop.Boxes()) out.push_back(b.text);
    return out;
  }
  bool Traced(const std::string& text) const {
    const auto traces = desktop.Traces();
    return std::find(traces.begin(), traces.end(), text) != traces.end();
  }
  // The calls the service saw that begin with prefix.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : service->calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // Polls until the condition holds or ten seconds have passed.
  static bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Places a run's call; true when it is being dialed.
  bool Dial() { return PlaceCall(core, nullptr, 1) == 1; }

  FakeDesktop desktop;
  ManualClock clock;
  Core core;
  TelephonyState telephony;
  TelephonyRunLink telephonyLink{core, telephony};
  fake_telephony::Service* service = nullptr;
  std::string dir;
  // The lines the serial reader handed over.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(linesMu_);
    return lines_;
  }

 private:
  std::mutex linesMu_;
  std::vector<std::string> lines_;
  void* handle_ = nullptr;
};

}  // namespace horalta::test
