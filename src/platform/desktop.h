#pragma once
// What the logic asks of the main window. The Qt main window implements it
// (calls from other threads are queued to the main thread); tests use a
// scripted fake that records calls and answers boxes.
#include <functional>
#include <string>

namespace horalta {

enum class BoxIcon { None, Information, Warning, Error, Question };
enum class BoxButtons { Ok, OkCancel, YesNo, RetryCancel };
// Answers use the platform's numbers: IDOK 1, IDCANCEL 2, IDRETRY 4, IDYES 6, IDNO 7.
enum BoxResult : int { IDOK = 1, IDCANCEL = 2, IDRETRY = 4, IDYES = 6, IDNO = 7 };

// Command numbers of the menus, the accelerators, the tray and the posts.
enum Command : int {
  kCmdSynchronization = 256,
  kCmdCorrection = 257,
  kCmdExit = 258,
  kCmdConfiguration = 259,
  kCmdAbout = 260,
  kCmdFont = 261,
  kCmdNothing = 262,
  kCmdTitle = 263,
  kCmdTopMost = 264,
  kCmdAutoExit = 265,
  kCmdHelp = 266,
  kCmdSwitchTickMode = 267,
  kCmdOpenLog = 268,
  kCmdOpenHostLog = 269,
  kCmdShowWindow = 270,
  kCmdAutostart = 271,  // "Start with the &desktop": a Linux addition
  kCmdDrift = 272,      // "D&rift...": ours too
  kCmdHangUp = 1032,
  kCmdMoveToTray = 1038,
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Menu entries by command number (256 Synchronization, 257 Correction, ...).
  virtual void EnableCommand(int command, bool enabled) = 0;
  virtual void CheckCommand(int command, bool checked) = 0;
  // A modal message box on the main thread; returns the button pressed.
  virtual int MessageBox(const std::string& caption, const std::string& text, BoxIcon icon,
                         BoxButtons buttons = BoxButtons::Ok, bool systemModal = false) = 0;
  // The same, owned by another of the program's windows (a QWidget*, opaque
  // here; none or the main window: as MessageBox), which is brought forward
  // first and over which the box is centred.
  virtual int OwnedMessageBox(void* owner, const std::string& caption, const std::string& text,
                              BoxIcon icon, BoxButtons buttons = BoxButtons::Ok) = 0;
  virtual void Beep() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual bool IsMinimized() = 0;
  // Repaint the whole clock face.
  virtual void Repaint() = 0;
  // The clock face's once-a-second refresh (animate in a run) and the status text.
  virtual void RefreshDisplay(bool animate) = 0;
  virtual void ShowStatus() = 0;
  virtual void BringToFront() = 0;
  // A command posted to the main thread from any thread (a tick mode
  // switch with its mode, a run's end, a quit...).
  virtual void PostCommand(int command, int param) = 0;
  // A task queued on the main thread's loop, from any thread (the Telephony
  // service's messages).
  virtual void PostTask(std::function<void()> task) = 0;
  // On the main thread: dispatches the events that wait, or waits up to
  // maxMs for one and dispatches it. The Telephony link's waits loop over
  // it, so the window keeps working while they wait.
  virtual void WaitForEvents(int maxMs) = 0;
  // The window timer: period in ms; false when it cannot be made.
  virtual bool StartWindowTimer(int periodMs) = 0;
  virtual void KillWindowTimer() = 0;
  // Tray: add the icon and hide the window (a start in the tray).
  virtual void MoveToTray() = 0;
  // A debug trace line (HORALTA_DEBUG) and a trace line (HORALTA_TRACE).
  virtual void Trace(const std::string& line) = 0;
};

}  // namespace horalta
