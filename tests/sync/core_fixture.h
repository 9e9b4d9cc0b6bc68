#pragma once
// A Core on the manual clock and the fake desktop, with a hand-driven
// multimedia timer, a silent sound that records what it was asked to play
// and a process runner that records the helper's starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/mm_timer.h"
#include "platform/process.h"
#include "platform/sound.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"

namespace horalta::test {

class HandMmTimer : public MmTimer {
 public:
  bool GetCaps(MmTimerCaps& caps) override {
    caps = MmTimerCaps{};
    return true;
  }
  int SetEvent(int periodMs, int resolutionMs, std::function<void()> tick) override {
    if (fails) return 0;
    period = periodMs;
    resolution = resolutionMs;
    tick_ = std::move(tick);
    return ++lastId;
  }
  void KillEvent(int id) override {
    killed.push_back(id);
    tick_ = nullptr;
  }
  bool Running() const { return static_cast<bool>(tick_); }
  // One event on "the timer thread" (here the test's).
  void Fire() {
    if (tick_) tick_();
  }

  bool fails = false;
  int period = 0, resolution = 0, lastId = 0;
  std::vector<int> killed;

 private:
  std::function<void()> tick_;
};

class RecordingSound : public Sound {
 public:
  void PlayFile(const std::string& path) override { played.push_back(path); }
  std::vector<std::string> played;
};

class RecordingProcess : public ProcessRunner {
 public:
  bool Run(const std::string& program, const std::vector<std::string>& args, int) override {
    runs.push_back(program + (args.empty() ? "" : " " + args[0]));
    return !fails;
  }
  bool fails = false;
  std::vector<std::string> runs;
};

// 18 December 2026 10:00:00.000 unless a test moves it.
class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("horalta-correction");
    // Assets and the helper are looked up in the test's own directory.
    setenv("HORALTA_HOME", dir_.c_str(), 1);
    core.programDir = dir_ + "/";
    core.clock = &clock;
    core.desktop = &desktop;
    core.mmTimer = &mmTimer;
    core.sound = &sound;
    core.process = &process;
    core.settings.Machine = kMachinePc98;
    core.settings.MmTimer = 0;
    core.run.TickMode = core.settings.DisplayPeriod;
  }
  void TearDown() override { RemoveTree(dir_); }

  std::string Path(const std::string& name) const { return core.programDir + name; }

  Core core;
  ManualClock clock;
  FakeDesktop desktop;
  HandMmTimer mmTimer;
  RecordingSound sound;
  RecordingProcess process;

 private:
  std::string dir_;
};

// A file's whole text, empty when it is missing.
inline std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The civil-time maker of the manual clock, under a short name.
inline SYSTEMTIME At(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  return CivilTime(year, month, day, hour, minute, second, ms);
}

}  // namespace horalta::test
