// zebdnt: the helper Horalta starts once with "S" before its first run and
// once with "G" after it first changed the clock (on an IBM AT compatible
// set up as NT). It reads the kernel's clock discipline, says in one line
// what a user may want to know at that moment, and exits at once. It only
// reads: it never sets the system clock or the battery-backed clock.
#include <sys/timex.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Whether a network time service currently disciplines the clock: such a
// service clears the kernel's "unsynchronized" status, and any setting of
// the clock raises it again.
bool NetworkTimeKeepsClock() {
  timex tx{};
  tx.modes = 0;  // read only
  int state = adjtimex(&tx);
  return state >= 0 && state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
}

bool HasBatteryClock() { return access("/dev/rtc0", F_OK) == 0 || access("/dev/rtc", F_OK) == 0; }

const char* BeforeFirstRun() {
  if (NetworkTimeKeepsClock()) {
    return "zebdnt: a network time service keeps this clock and will undo Horalta's "
           "settings; turn it off (for example 'timedatectl set-ntp false') to let Horalta "
           "keep the clock.";
  }
  return "zebdnt: no network time service keeps this clock; Horalta may set it.";
}

const char* AfterFirstChange() {
  if (!HasBatteryClock()) return "zebdnt: this machine has no battery-backed clock to update.";
  if (NetworkTimeKeepsClock()) {
    return "zebdnt: the kernel copies the system time into the battery-backed clock every "
           "11 minutes.";
  }
  return "zebdnt: the battery-backed clock keeps its old time until it is written; "
         "'hwclock --systohc' (as root) writes the corrected time into it.";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "S") != 0 && std::strcmp(argv[1], "G") != 0)) {
    std::fprintf(stderr,
                 "usage: zebdnt S|G\n"
                 "  S  before Horalta's first run: does another time service keep the clock?\n"
                 "  G  after Horalta's first change of the clock: will the battery-backed\n"
                 "     clock follow?\n");
    return 2;
  }
  std::puts(argv[1][0] == 'S' ? BeforeFirstRun() : AfterFirstChange());
  return 0;
}
