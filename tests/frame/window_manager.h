#pragma once
// A real X desktop for the tests that only a window manager shows: an Xvfb
// server of its own (on the first free display) with Openbox managing it,
// and the process's QApplication on it through the xcb platform. Tests
// skip, saying why, where Xvfb, Openbox or the X tools are not installed.
//
// The window manager matters: on a bare X server a window is mapped the
// moment it asks, so a window that a manager loses, or places anew, still
// looks right there.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <functional>
#include <string>

#include "support/e2e_harness.h"

namespace horalta::test {

// The programs the desktop needs, found on PATH; empty when one is missing.
std::string FindProgram(const std::string& name);

class WindowManagerDesktop {
 public:
  // Starts Xvfb and Openbox once per process and the QApplication on
  // them; false with the reason in *why when something is missing.
  static bool Start(std::string* why);
  static const std::string& Display();
};

// Skips the test unless the desktop runs.
#define HORALTA_NEEDS_WINDOW_MANAGER()                           \
  do {                                                           \
    std::string why;                                             \
    if (!WindowManagerDesktop::Start(&why)) GTEST_SKIP() << why; \
  } while (0)

// Runs a command on the desktop's display; its standard output.
std::string RunOnDisplay(const std::string& command);

// Processes Qt's events until the condition holds or the time-out ends.
bool WaitWithEvents(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The X server's view of a window, by its id.
struct XWindowState {
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;  // the window's own area, on the screen
  // _NET_FRAME_EXTENTS: left, right, top, bottom; all -1 when not set.
  int frameLeft = -1, frameRight = -1, frameTop = -1, frameBottom = -1;
  bool above = false;  // _NET_WM_STATE_ABOVE
};
XWindowState QueryXWindow(unsigned long id);

}  // namespace horalta::test
