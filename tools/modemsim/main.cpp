// horalta-modemsim: a Hayes modem with the dial-up time services behind it,
// on a pseudo-terminal. See --help.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hayes_modem.h"
#include "options.h"
#include "pty_device.h"
#include "services.h"
#include "transcript.h"

namespace {

int64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Arms the timer at an absolute real time, so that a byte's deadline is met
// by the kernel's high-resolution timer rather than by a relative sleep.
void ArmAt(int timer, int64_t atNs) {
  itimerspec deadline{};
  if (atNs != modemsim::HayesModem::kNever) {
    if (atNs <= 0) atNs = 1;
    deadline.it_value.tv_sec = atNs / 1000000000;
    deadline.it_value.tv_nsec = atNs % 1000000000;
  }
  timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &deadline, nullptr);
}

int Run(const modemsim::Options& options) {
  modemsim::PtyDevice pty;
  std::string error;
  if (!pty.Open(error)) {
    std::fprintf(stderr, "horalta-modemsim: %s\n", error.c_str());
    return 1;
  }
  if (!options.linkPath.empty() && !pty.Link(options.linkPath, error)) {
    std::fprintf(stderr, "horalta-modemsim: %s\n", error.c_str());
    return 1;
  }
  modemsim::Transcript transcript;
  if (!options.logPath.empty() && !transcript.Open(options.logPath)) {
    std::fprintf(stderr, "horalta-modemsim: cannot write %s: %s\n", options.logPath.c_str(),
                 std::strerror(errno));
    return 1;
  }
  modemsim::Transcript* log = options.logPath.empty() ? nullptr : &transcript;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  const int timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (signalFd < 0 || timer < 0) {
    std::fprintf(stderr, "horalta-modemsim: %s\n", std::strerror(errno));
    return 1;
  }
  // Wake-ups as close to the deadline as the kernel can.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  modemsim::HayesModem* modemPtr = nullptr;
  auto writer = [&](std::string_view bytes, int64_t) {
    if (!pty.CallerOpen()) return;  // nobody to hear it: a closed port
    const size_t done = pty.Write(bytes);
    const int64_t at = RealNowNs();
    if (log) {
      log->Sent(at, modemPtr->StateName(), bytes.substr(0, done));
      if (done < bytes.size())
        log->Event(at, modemPtr->StateName(), "caller not reading: bytes lost");
    }
  };
  modemsim::HayesModem modem(options, writer, log);
  modemPtr = &modem;

  std::printf("%s\n", pty.Path().c_str());
  std::fflush(stdout);
  const int64_t start = RealNowNs();
  if (log) log->Event(start, modem.StateName(), "device " + pty.Path());
  const int64_t endAt = options.forSeconds > 0
                            ? start + static_cast<int64_t>(options.forSeconds * 1e9)
                            : modemsim::HayesModem::kNever;

  for (;;) {
    int64_t now = RealNowNs();
    modem.Advance(now);
    if (now >= endAt) break;
    ArmAt(timer, std::min(modem.NextDeadline(), endAt));

    pollfd fds[4] = {{pty.MasterFd(), POLLIN, 0},
                     {pty.WatchFd(), POLLIN, 0},
                     {timer, POLLIN, 0},
                     {signalFd, POLLIN, 0}};
    if (poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "horalta-modemsim: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if (fds[3].revents) break;
    if (fds[2].revents) {
      uint64_t expirations;
      if (read(timer, &expirations, sizeof expirations) < 0) {
        // ECANCELED: the real clock was set; the loop recomputes everything.
      }
    }
    // The open is seen before the bytes written after it, a close after the
    // bytes written before it. A caller that closed and opened again since
    // the last turn has hung up first: what we read now is the new call's.
    const bool wasOpen = pty.CallerOpen();
    bool closedLast = pty.TakeWatchEvents();
    now = RealNowNs();
    if (closedLast && pty.CallerOpen()) {
      modem.CallerClosed(now);
      pty.ResetAfterClose(false);
      closedLast = false;
    }
    if (log && !wasOpen && pty.CallerOpen()) {
      log->Event(now, modem.StateName(), "the caller opened the device");
    }
    if (fds[0].revents & POLLIN) {
      char buffer[512];
      for (;;) {
        const ssize_t n = read(pty.MasterFd(), buffer, sizeof buffer);
        if (n <= 0) break;
        now = RealNowNs();
        const std::string_view bytes(buffer, static_cast<size_t>(n));
        if (log) log->Received(now, modem.StateName(), bytes);
        modem.Receive(bytes, now);
      }
    }
    if (closedLast) {
      modem.CallerClosed(now);
      pty.ResetAfterClose(true);
    }
  }
  if (log) log->Event(RealNowNs(), modem.StateName(), "end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = modemsim::ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "horalta-modemsim: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(modemsim::HelpText().c_str(), stdout);
    return 0;
  }
  if (options->printRow) {
    const int row = *options->printRow;
    const int advance = options->advanceMs.value_or(modemsim::ServiceRowOf(row).advanceMs);
    std::printf(
        "%s\n",
        modemsim::TimeCodeLine(row, options->printSecond, options->season, advance, '*').c_str());
    return 0;
  }
  return Run(*options);
}
