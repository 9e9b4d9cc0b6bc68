#include "app/program.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/main_window.h"
#include "app/message_box.h"
#include "app/single_instance.h"
#include "app/time_service_watch.h"
#include "app/unattended.h"
#include "platform/directories.h"

namespace horalta {
namespace {

// The write end of the signal pipe: a signal handler can reach nothing
// else. Set once before the handlers are installed.
volatile sig_atomic_t signalWriteFd = -1;

void SignalHandler(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  if (signalWriteFd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(signalWriteFd, &byte, 1);
  }
  errno = saved;
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, signo);
  return set;
}

void ReleaseEndingSignals() {
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void Program::HoldEndingSignals() {
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Program::Program(const CommandLine& options) : options_(options) {
  clock_ = MakeClockFromEnvironment([](const std::string& line) {
    if (TraceOn()) WriteErrorLine(line);
  });
  core_.clock = clock_.get();
  // The benches compare the tick arithmetic with the exact one; on the
  // machine's own clock the exact one is the only one.
  const char* ticks = std::getenv("HORALTA_TICK_ARITHMETIC");
  core_.clockAccess.TickArithmetic =
      VirtualClockSelected() && ticks != nullptr && std::string_view(ticks) == "1";
  mmTimer_.SetPriority(&priority_, [](const std::string& line) {
    if (TraceOn()) WriteErrorLine(line);
  });
  core_.mmTimer = &mmTimer_;
  core_.serial.priority = &priority_;
  core_.process = &process_;
  core_.sound = &sound_;
  core_.programDir = ProgramDirectory();
  core_.settingsPath = SettingsFilePath();
}

Program::~Program() {
  if (signalWriteFd >= 0) {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    signalWriteFd = -1;
  }
  signalNotifier_.reset();
  for (int& fd : signalPipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  timeService_.reset();
  window_.reset();
  instance_.reset();
}

int Program::Run() {
  instance_ = std::make_unique<SingleInstance>(SettingsDirectory());
  const SingleInstance::Lock lock = instance_->Acquire();
  if (lock == SingleInstance::Lock::HeldElsewhere) {
    // Another copy runs: it is left as it is, and this one ends before it
    // reads or writes anything. A command that came to start a copy goes
    // to the one that started meanwhile.
    if (options_.startWhenNoneRuns) {
      std::string message;
      if (SingleInstance::HandOff(SettingsDirectory(), options_.command, message) ==
          SingleInstance::HandOffResult::Taken)
        return 0;
    }
    ReleaseEndingSignals();
    ShowMessageBox(nullptr, "Horalta", "ZEB has already started.", BoxIcon::Warning);
    return 0;
  }
  const bool lockFailed = lock == SingleInstance::Lock::Failed;
  window_ = std::make_unique<MainWindow>(core_, instance_.get(), lockFailed);
  if (!window_->InitMainWindow()) {
    ReleaseEndingSignals();
    return 0;
  }
  // The minimized start: the face minimizes the window after its first paint.
  if (options_.minimized) core_.settings.StartMinimized = true;
  // Started to take a command (--start): it comes as from a later start,
  // once the start-up check is armed.
  if (options_.startWhenNoneRuns) window_->TakeCommandAfterStartupCheck(options_.command);

  // A network time service fights the system clock only: the virtual
  // clock has nothing to fear from it.
  if (!VirtualClockSelected()) {
    timeService_ = std::make_unique<TimeServiceWatch>();
    timeService_->onChange = [this](const NetworkTimeService& s) {
      window_->SetNetworkTimeService(s);
    };
    timeService_->Start();
  }

  WatchSignals();
  QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, window_.get(),
                   [this](QSessionManager&) { window_->EndOfSession(); });
  // Menus and boxes may outlive a hidden window (the tray): the program ends
  // only when the main window is closed.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  return QGuiApplication::exec();
}

bool Program::WatchSignals() {
  if (::pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ReleaseEndingSignals();
    return false;
  }
  signalWriteFd = signalPipe_[1];
  signalNotifier_ = std::make_unique<QSocketNotifier>(signalPipe_[0], QSocketNotifier::Read);
  QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] { OnSignal(); });
  struct sigaction sa {};
  sa.sa_handler = SignalHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) sigaction(signo, &sa, nullptr);
  // A signal held since the start comes now, to the handler.
  ReleaseEndingSignals();
  return true;
}

void Program::OnSignal() {
  unsigned char byte = 0;
  while (::read(signalPipe_[0], &byte, 1) == 1) {
    if (!window_) continue;
    if (byte == SIGTERM || byte == SIGHUP) {
      // The session ends: settings and records are saved once, then the
      // window closes without saving again.
      window_->EndOfSession();
      window_->close();
    } else if (byte == SIGINT) {
      window_->close();
    }
  }
}

}  // namespace horalta
