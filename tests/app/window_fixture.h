#pragma once
// A main window made as the program makes it, offscreen, over a manual
// clock and a temporary settings directory, for the command-table tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "platform/mm_timer_thread.h"
#include "support/manual_clock.h"
#include "support/test_env.h"
#include "sync/core.h"
#include "telephony/run_link.h"
#include "telephony/telephony.h"

namespace horalta::test {

// One QApplication per test process: the one a test made already (on a
// real X server, say), else an offscreen, non-interactive one.
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (auto* made = qobject_cast<QApplication*>(QCoreApplication::instance())) return made;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("HORALTA_NONINTERACTIVE", "1", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Settings that need no configuration at start: every choice made, the
// synchronization and the correction off so no scheduled run dials.
inline std::string CompleteSettings(const std::string& extra = "") {
  return "[ZEB]\nCom=1\nCountry=2\nMachine=PC98\nOS=NT\nTAPI=0\n"
         "Options=0,1,1,0,1,1,1,1,2\nPosition=50,44,450,244,0,0,0\n" +
         extra;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowTest : public ::testing::Test {
 protected:
  // Made lazily so a test can write its settings first.
  MainWindow& Window(const std::string& settings = CompleteSettings()) {
    if (!window_) {
      App();
      WriteFile(SettingsPath(), settings);
      core_.clock = &clock_;
      core_.mmTimer = &mmTimer_;
      core_.programDir = dir_ + "/";
      core_.settingsPath = SettingsPath();
      window_ = std::make_unique<MainWindow>(core_, nullptr);
      EXPECT_TRUE(window_->InitMainWindow());
      // The tests drive the window by hand: no scheduler ticks in between.
      window_->WindowTimer()->stop();
    }
    return *window_;
  }
  std::string SettingsPath() const { return dir_ + "/ZEB.INI"; }
  void ProcessEvents() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  void TearDown() override {
    window_.reset();
    RemoveTree(dir_);
  }

  std::string dir_ = MakeTempDir("horalta-window");
  ManualClock clock_;
  MmTimerThread mmTimer_;
  Core core_;
  TelephonyState telephony_;
  TelephonyRunLink telephonyLink_{core_, telephony_};
  std::unique_ptr<MainWindow> window_;
};

}  // namespace horalta::test
