/*
 * Starts one virtual X server with a window manager for the whole test process, connects Qt to it,
 * and reads window state back through command-line X tools. The first Start does the work and
 * stores its outcome in a single static Desktop, which later calls reuse. RunOnDisplay takes its
 * display from that object, so a successful Start has to come before any query. QueryXWindow
 * builds on RunOnDisplay and parses the printed text, while WaitWithEvents keeps Qt running
 * between polls.
 */
#include "frame/window_manager.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/test_env.h"

namespace horalta::test {
namespace {

struct Desktop {
  bool tried = false;
  bool running = false;
  std::string why;
  std::string display;
  std::string dir;
  ChildProcess server;
  ChildProcess manager;

  // The manager is a client of the server, so it stops first. The directory goes last because it
  // holds both processes' output files.
  ~Desktop() {
    manager.Stop(std::chrono::seconds(2));
    server.Stop(std::chrono::seconds(2));
    if (!dir.empty()) RemoveTree(dir);
  }
};

Desktop& TheDesktop() {
  static Desktop desktop;
  return desktop;
}

// A file that can't be opened reads as empty, which lets callers poll before it exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An inherited DISPLAY is dropped, so the result holds one such entry, or none when display is
// empty.
std::vector<std::string> Environment(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) != 0) env.push_back(entry);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

// On false, d.why holds the reason, and whatever was already started stays in d for its destructor
// to clean up.
bool StartDesktop(Desktop& d) {
  const std::string xvfb = FindProgram("Xvfb");
  const std::string openbox = FindProgram("openbox");
  for (const char* tool : {"xprop", "xwininfo"}) {
    if (FindProgram(tool).empty()) {
      d.why = std::string("the frame tests need ") + tool + " (x11-utils); not installed";
      return false;
    }
  }
  if (xvfb.empty() || openbox.empty()) {
    d.why = "the frame tests need Xvfb and openbox; not installed";
    return false;
  }
  d.dir = MakeTempDir("horalta-wm");
  std::string error;
  // -displayfd: the server takes the first free display and writes its
  // number to standard output once it accepts connections.
  d.server = Spawn({xvfb, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                   Environment(""), d.dir + "/xvfb.out", d.dir + "/xvfb.err", error);
  if (!d.server.Started()) {
    d.why = error;
    return false;
  }
  // The newline marks the number as complete: "1" read from a half-written "12\n" is not accepted.
  const bool numbered = E2eHarness::WaitFor(
      [&] { return ReadAll(d.dir + "/xvfb.out").find('\n') != std::string::npos; },
      std::chrono::seconds(20));
  if (!numbered) {
    d.why = "Xvfb did not start: " + ReadAll(d.dir + "/xvfb.err");
    return false;
  }
  std::string number = ReadAll(d.dir + "/xvfb.out");
  number.erase(number.find('\n'));
  d.display = ":" + number;
  d.manager = Spawn({openbox, "--sm-disable"}, Environment(d.display), d.dir + "/openbox.out",
                    d.dir + "/openbox.err", error);
  if (!d.manager.Started()) {
    d.why = error;
    return false;
  }
  // This changes the test process itself, so the QApplication that Start creates afterwards
  // connects to this server.
  setenv("DISPLAY", d.display.c_str(), 1);
  // The manager announces itself on the root window once it manages.
  const bool managing = E2eHarness::WaitFor(
      [] {
        return RunOnDisplay("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
               std::string::npos;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(100));
  if (!managing) {
    d.why = "openbox did not start: " + ReadAll(d.dir + "/openbox.err");
    return false;
  }
  return true;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool WindowManagerDesktop::Start(std::string* why) {
  Desktop& d = TheDesktop();
  if (!d.tried) {
    // Set before the attempt, so a failed start isn't repeated: later calls return false at once
    // with the same reason.
    d.tried = true;
    d.running = StartDesktop(d);
    if (d.running) {
      // QApplication keeps references to argc and argv, so they must outlive this call.
      static int argc = 1;
      static char name[] = "test_frame";
      static char* argv[] = {name, nullptr};
      // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      setenv("HORALTA_NONINTERACTIVE", "1", 1);
      new QApplication(argc, argv);
    }
  }
  if (why) *why = d.why;
  return d.running;
}

const std::string& WindowManagerDesktop::Display() { return TheDesktop().display; }

// The shell parses the command, so callers quote their own arguments. The DISPLAY prefix reaches
// only the first program of a pipeline. The exit status is discarded, and a failed command may
// simply give empty text.
std::string RunOnDisplay(const std::string& command) {
  const std::string line = "DISPLAY=" + TheDesktop().display + " " + command + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
  if (!pipe) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

bool WaitWithEvents(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    QApplication::processEvents();
    // Tested before the deadline, so even a zero timeout checks once, and a change during the last
    // sleep still counts.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Fields whose text isn't found keep their defaults, so an unknown id gives viewable false and
// extents of -1.
XWindowState QueryXWindow(unsigned long id) {
  XWindowState s;
  const std::string hex = [&] {
    char b[32];
    std::snprintf(b, sizeof b, "0x%lx", id);
    return std::string(b);
  }();
  std::stringstream info(RunOnDisplay("xwininfo -id " + hex));
  std::string line;
  auto number = [](const std::string& l) { return std::atoi(l.substr(l.find(':') + 1).c_str()); };
  while (std::getline(info, line)) {
    if (line.find("Absolute upper-left X:") != std::string::npos) s.x = number(line);
    if (line.find("Absolute upper-left Y:") != std::string::npos) s.y = number(line);
    if (line.find("  Width:") != std::string::npos) s.width = number(line);
    if (line.find("  Height:") != std::string::npos) s.height = number(line);
    if (line.find("Map State:") != std::string::npos)
      s.viewable = line.find("IsViewable") != std::string::npos;
  }
  const std::string extents = RunOnDisplay("xprop -id " + hex + " _NET_FRAME_EXTENTS");
  // From "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5", parsing begins after " = " and gives left
  // 1, right 1, top 20, bottom 5.
  if (const size_t eq = extents.find(" = "); eq != std::string::npos)
    std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &s.frameLeft, &s.frameRight,
                &s.frameTop, &s.frameBottom);
  s.above = RunOnDisplay("xprop -id " + hex + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") !=
            std::string::npos;
  return s;
}

}  // namespace horalta::test
