#pragma once
// The program: the logic's state, the seams over the operating system, the
// single-instance lock and the main window, made in main() and ended with
// it. Nothing of it is global.
#include <memory>

#include "app/command_line.h"
#include "platform/canberra_sound.h"
#include "platform/mm_timer_thread.h"
#include "platform/posix_process.h"
#include "platform/thread_priority.h"
#include "sync/core.h"
#include "telephony/run_link.h"
#include "telephony/telephony.h"

class QSocketNotifier;

namespace horalta {

class MainWindow;
class SingleInstance;
class TimeServiceWatch;

class Program {
 public:
  explicit Program(const CommandLine& options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts the main window and runs the event loop (a QApplication must
  // exist); the exit code. A second copy shows its box and returns 0.
  int Run();

  // Called before Qt starts any thread: SIGTERM, SIGHUP and SIGINT wait,
  // blocked, until Run has its handlers in place, so that one sent during
  // the start (the first configuration, say) ends the program as any other
  // does instead of killing it unsaved.
  static void HoldEndingSignals();

  Core& core() { return core_; }
  MainWindow* window() { return window_.get(); }

 private:
  // SIGTERM and SIGHUP end the session, SIGINT closes the window; the
  // handler only writes the signal's number into a pipe that the event
  // loop reads.
  bool WatchSignals();
  void OnSignal();

  CommandLine options_;
  // Before the core: the reader and timer threads drop their priority
  // through it as they end.
  ThreadPriority priority_;
  Core core_;
  TelephonyState telephony_;
  TelephonyRunLink telephonyLink_{core_, telephony_};
  std::unique_ptr<Clock> clock_;
  MmTimerThread mmTimer_;
  PosixProcessRunner process_;
  CanberraSound sound_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<TimeServiceWatch> timeService_;
  int signalPipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> signalNotifier_;
};

}  // namespace horalta
