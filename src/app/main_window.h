#pragma once
// The main window: the clock face, the Settings and popup menus, the command
// table, the event mapping, the tray and the frame, and the end of the
// program. It is the logic's Desktop: every call from another thread is
// queued to the main thread, and no widget is touched off it.
#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/resume_detector.h"
#include "app/tray_frame.h"
#include "platform/desktop.h"
#include "platform/time_service.h"
#include "sync/clock_quality.h"
#include "sync/core.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace horalta {

class ClockFaceWidget;
class SingleInstance;

// The multimedia-timer values from the timer's capabilities.
MmValues ComputeMmValues(const MmTimerCaps& caps);

class MainWindow : public QMainWindow, public Desktop {
  Q_OBJECT

 public:
  // instance may be null (tests); it is released first in TearDown.
  // instanceFailed: the single-instance lock or socket could not be made.
  MainWindow(Core& core, SingleInstance* instance, bool instanceFailed = false,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // The set-up of a new main window, in order; false when the window
  // cannot be made (the program then ends with 0). A quit asked for on the
  // way (no right to set the clock, no multimedia timer) is posted.
  bool InitMainWindow();

  // The command table: a menu choice, a key or a posted command. Runs on
  // the main thread.
  void DispatchCommand(int command, int param = 0);
  // A command from a later start (256, 257, 258): taken like a choice of
  // its menu entry, so a greyed entry refuses it.
  bool HandOffCommand(int command);
  // A command given with --start to a copy that was not running: handed
  // over as by a later start, right after the start-up check was armed (so
  // that the check does not replace the run it asks for).
  void TakeCommandAfterStartupCheck(int command) { startCommand_ = command; }

  // The popup menu at the cursor, normal or tray form.
  // From the keyboard (the Menu key, Shift+F10) it opens over the face.
  void ShowContextMenu(bool trayForm, bool fromKeyboard = false);
  // The popup as ShowContextMenu shows it; entries carry their command
  // number as data.
  std::unique_ptr<QMenu> BuildContextMenu(bool trayForm);

  // What is known of a network time service that keeps the system clock:
  // shown in a line under the face and in the tray tip, and warned of
  // before the first set the user asks for.
  void SetNetworkTimeService(const NetworkTimeService& service);
  const NetworkTimeService& NetworkTime() const { return networkTime_; }

  // The end of the session (session manager, SIGTERM, SIGHUP): save once
  // and tear down; the window stays until it is closed.
  void EndOfSession();

  // Frame and tray (tray_frame.cpp).
  void ApplyFrameStyle();
  void MoveIntoTray();     // command 1038
  void RestoreFromTray();  // command 270, left button on the icon

  // Under a Wayland compositor a program can neither keep its window on
  // top nor place it: the entry is greyed with a tooltip that says why, and
  // only the stored size is restored. Called at construction there.
  void LeavePlacementToTheCompositor();
  bool PlacementIsTheCompositors() const { return compositorPlaces_; }

  // For the program and the tests.
  QAction* MenuAction(int command) const;
  QMenu* SettingsMenu() const { return settingsMenu_; }
  ClockFaceWidget* Face() const { return face_; }
  TrayIcon& Tray() { return *tray_; }
  bool ShutdownDone() const { return shutdownDone_; }
  bool TornDown() const { return tornDown_; }
  QTimer* WindowTimer() const { return windowTimer_; }
  // The idle display timer wakes at the clock's next second instead of
  // every DisplayPeriod: nothing between the seconds needs a tick then.
  bool TimerAlignedToSeconds() const { return aligned_; }
  // The quality items as the tray tip and --status give them.
  std::vector<std::string> QualityStatus();

  // Desktop.
  void EnableCommand(int command, bool enabled) override;
  void CheckCommand(int command, bool checked) override;
  int MessageBox(const std::string& caption, const std::string& text, BoxIcon icon,
                 BoxButtons buttons = BoxButtons::Ok, bool systemModal = false) override;
  int OwnedMessageBox(void* owner, const std::string& caption, const std::string& text,
                      BoxIcon icon, BoxButtons buttons = BoxButtons::Ok) override;
  void Beep() override;
  void SetTitle(const std::string& title) override;
  bool IsMinimized() override;
  void Repaint() override;
  void RefreshDisplay(bool animate) override;
  void ShowStatus() override;
  void BringToFront() override;
  void PostCommand(int command, int param) override;
  void PostTask(std::function<void()> task) override;
  void WaitForEvents(int maxMs) override;
  bool StartWindowTimer(int periodMs) override;
  void KillWindowTimer() override;
  void MoveToTray() override;
  void Trace(const std::string& line) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool OnMainThread() const;
  // The window a box opens over.
  QWidget* BoxOwner();
  // Runs fn now on the main thread, or queues it there from another.
  template <typename Fn>
  void OnMain(Fn fn);
  // Queues a task for the main loop, from any thread, in the order given.
  void Queue(std::function<void()> task);
  // Runs the first task queued (on the main thread).
  Q_INVOKABLE void RunQueuedTask();

  void BuildMenus();
  void ToggleTitle();
  void ToggleTopMost();
  void ToggleAutoExit();
  // "Start with the desktop": the autostart entry written or removed.
  void ToggleAutostart();
  bool StartsInTheTray() const;
  void SetTopMostFlag(bool on);
  // The frame and stacking the settings ask for, and their change on the
  // window without hiding it (tray_frame.cpp).
  Qt::WindowFlags FrameFlags() const;
  void SetFrameFlags(Qt::WindowFlags flags);
  // With the title back, moves the window so that its title bar is on the
  // screen (checked until the window manager has framed it).
  void KeepTitleOnScreen(int checksLeft);
  void Configure();
  void OpenLog(const std::string& name);
  // Settings and run records, with the box when the records fail.
  void SaveAll();
  void OnDestroy();
  void TearDown();
  void ApplyStoredPlacement();
  WindowPlacement CurrentPlacement() const;
  void MinimizeAfterFirstPaint();
  void QuitSoon();
  void TraceRunEnd();
  // Before a set asked for from the menu: once a session, the warning that
  // a network time service will undo it.
  void WarnOfNetworkTime();
  void ShowNetworkTimeLine();
  // Before each refresh: the quality line and the tray tip's items, made
  // only where they are shown.
  void UpdateQuality();
  // The window timer's wake-up: the tick, queued; the idle timer
  // re-aligned to the clock's next second; the suspend check.
  void OnWindowTimer();
  int MsToNextSecond();

  // The title-hidden frame: a border of our own to size the window by, the
  // face to drag it by.
  Qt::Edges BorderEdges(const QPoint& pos) const;

  Core& core_;
  SingleInstance* instance_;
  bool instanceFailed_;
  ClockFaceWidget* face_ = nullptr;
  QMenu* settingsMenu_ = nullptr;
  std::map<int, QAction*> actions_;
  TrayIcon* tray_;
  QTimer* windowTimer_;
  bool idleTimer_ = false;  // the window timer runs for the idle mode
  bool aligned_ = false;    // ...and wakes at the clock's seconds
  int idlePeriod_ = 0;
  ResumeDetector resume_;
  std::chrono::steady_clock::time_point lastResumeCheck_;
  ClockQualityModel quality_;
  std::string qualityDetails_;  // the tray tip's lines under the time
  std::atomic<bool> minimized_{false};
  // Queued tasks, one per wake-up call in the loop (see Queue).
  std::mutex queuedLock_;
  std::deque<std::function<void()>> queued_;
  bool windowBlock_ = false;   // made in InitMainWindow, freed by TearDown
  bool shutdownDone_ = false;  // the end-of-program saving ran
  bool tornDown_ = false;
  bool destroyed_ = false;
  bool trayMinimized_ = false;     // "in the tray" without a tray host: minimized instead
  bool tickQueued_ = false;        // a window-timer tick waits in the queue
  int startCommand_ = 0;           // TakeCommandAfterStartupCheck's, until taken
  bool compositorPlaces_ = false;  // LeavePlacementToTheCompositor
  NetworkTimeService networkTime_;
  bool networkTimeWarned_ = false;
  QLabel* networkTimeLine_ = nullptr;

  // Dragging with the title hidden: the face moves the window, the border
  // sizes it. The window manager does it when it can; else we follow the
  // pointer ourselves.
  Qt::Edges dragEdges_;
  bool pressed_ = false;   // left button down, not yet moved far enough
  bool dragging_ = false;  // following the pointer ourselves
  QPoint dragStart_;
  QRect dragGeometry_;
};

}  // namespace horalta
