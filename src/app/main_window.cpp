#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMouseEvent>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "app/autostart.h"
#include "app/command_hooks.h"
#include "app/drift_window.h"
#include "app/help_window.h"
#include "app/message_box.h"
#include "app/settings_file.h"
#include "app/single_instance.h"
#include "app/unattended.h"
#include "correction/history.h"
#include "display/clock_face_widget.h"
#include "platform/clock_right.h"
#include "platform/directories.h"
#include "serial/serial_port.h"
#include "sync/chrony_feed.h"
#include "sync/chrony_sources.h"
#include "sync/clock_access.h"
#include "sync/notices.h"
#include "sync/run_history.h"
#include "sync/scheduler.h"
#include "sync/sync_log.h"
#include "telephony/settings_form.h"
#include "telephony/tapi_settings_dialog.h"
#include "telephony/telephony.h"

namespace horalta {
namespace {

// The Telephony settings shown to the user; without a person at the screen
// it is confirmed as it opens.
int RunTapiSettings(Core& core, SettingsForm& form, void* parent) {
  TapiSettingsDialog dialog(
      core, form, static_cast<QWidget*>(parent),
      [](QWidget* control, int topic, const QPoint& at) { PopHelpTopic(control, topic, at); });
  if (NonInteractive()) {
    WriteErrorLine("box: TAPI Settings: OK");
    if (dialog.PressOk()) return 1;
    WriteErrorLine("box: TAPI Settings: Cancel");
    return 0;
  }
  return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

struct MenuEntry {
  int command;
  const char* menuText;   // in the Settings menu
  const char* popupText;  // in the popup menu
};

// Both menus in menu order.
constexpr MenuEntry kEntries[] = {
    {kCmdSynchronization, "&Synchronization...\tShift+PageUp", "&Synchronization..."},
    {kCmdCorrection, "&Correction...\tShift+PageDown", "&Correction..."},
    {kCmdDrift, "D&rift...", "D&rift..."},
    {kCmdOpenLog, "Open ZEB &log", "Open ZEB &log"},
    {kCmdOpenHostLog, "Open host lo&g", "Open host lo&g"},
    {kCmdConfiguration, "C&onfiguration", "C&onfiguration"},
    {kCmdFont, "&Font", "&Font"},
    {kCmdTopMost, "&Always on the &top", "&Always on the &top"},
    {kCmdTitle, "&Hide title", "S&how title"},
    {kCmdMoveToTray, "&Move to the tray", "&Move to the tray"},
    {kCmdHelp, "Hel&p", "Hel&p"},
    {kCmdAbout, "&About", "&About"},
    {kCmdAutoExit, "Auto &exit", "Auto &exit"},
    {kCmdAutostart, "Start with the &desktop", "Start with the &desktop"},
    {kCmdExit, "E&xit", "E&xit"},
};

constexpr int kExitWaitMs = 1000;

}  // namespace

MmValues ComputeMmValues(const MmTimerCaps& caps) {
  MmValues v;
  v.MmResolution = std::min(std::max(caps.periodMin, 1), caps.periodMax);
  v.MmCorrectionPeriod = std::max(2 * v.MmResolution, 5);
  v.MmSyncPeriod = std::max(4 * v.MmResolution, 10);
  v.MmMinTicks = 888 / v.MmCorrectionPeriod;
  return v;
}

MainWindow::MainWindow(Core& core, SingleInstance* instance, bool instanceFailed, QWidget* parent)
    : QMainWindow(parent),
      core_(core),
      instance_(instance),
      instanceFailed_(instanceFailed),
      tray_(new TrayIcon(this)),
      windowTimer_(new QTimer(this)) {
  core_.desktop = this;
  TelephonyState& tel = *core_.telephony;
  tel.MainWindow = static_cast<QWidget*>(this);
  tel.ShowVisibleSettings = RunTapiSettings;
  // No line at all: the page on connecting a modem says how to add one.
  tel.OpenModemSetup = [this] { return ShowHelpPage(this, "modem-linux.html"); };
  setWindowTitle(QStringLiteral("Horalta"));
  setWindowIcon(ApplicationIcon());
  setFocusPolicy(Qt::StrongFocus);
  // The title-hidden border is ours: the pointer's shape tells where it sizes.
  setMouseTracking(true);

  face_ = new ClockFaceWidget(core_.settings, core_.run, this);
  face_->setFocusPolicy(Qt::NoFocus);
  face_->setMouseTracking(true);
  face_->installEventFilter(this);
  setCentralWidget(face_);
  face_->onTitle = [this](const std::string& title) { SetTitle(title); };
  face_->onTrayTip = [this](const std::string& tip, bool animate) {
    std::string details = qualityDetails_;
    if (const std::string service = NetworkTimeTip(networkTime_); !service.empty())
      details += (details.empty() ? "" : "\n") + service;
    if (tray_->Shown()) tray_->Update(animate, tip, details);
    // Waiting minimized for want of a tray host, the task bar shows the tip.
    if (trayMinimized_) SetTitle(tip);
  };
  face_->onFirstPaint = [this] { MinimizeAfterFirstPaint(); };

  BuildMenus();
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
    LeavePlacementToTheCompositor();
  networkTimeLine_ = new QLabel(this);
  networkTimeLine_->setObjectName(QStringLiteral("networkTimeLine"));
  statusBar()->addWidget(networkTimeLine_, 1);
  statusBar()->setSizeGripEnabled(false);
  statusBar()->hide();

  tray_->onLeftClick = [this] { DispatchCommand(kCmdShowWindow); };
  tray_->onRightClick = [this] { ShowContextMenu(true); };

  windowTimer_->setTimerType(Qt::PreciseTimer);
  connect(windowTimer_, &QTimer::timeout, this, &MainWindow::OnWindowTimer);
}

MainWindow::~MainWindow() {
  if (core_.desktop == this) core_.desktop = nullptr;
  TelephonyState& tel = *core_.telephony;
  tel.MainWindow = tel.TapiWindow = tel.MessageParent = nullptr;
  tel.ShowVisibleSettings = nullptr;
  tel.OpenModemSetup = nullptr;
}

bool MainWindow::OnMainThread() const { return QThread::currentThread() == thread(); }

template <typename Fn>
void MainWindow::OnMain(Fn fn) {
  if (OnMainThread()) {
    fn();
  } else {
    Queue(std::move(fn));
  }
}

void MainWindow::Queue(std::function<void()> task) {
  // The task waits in our own queue under our own lock, and the loop is
  // only asked, by name, to run the next one: the lock, which our race
  // checking sees, orders what a posting thread did before the task (Qt's
  // queue orders it with locks inside Qt, out of that sight).
  {
    std::lock_guard lock(queuedLock_);
    queued_.push_back(std::move(task));
  }
  QMetaObject::invokeMethod(this, "RunQueuedTask", Qt::QueuedConnection);
}

void MainWindow::RunQueuedTask() {
  std::function<void()> task;
  {
    std::lock_guard lock(queuedLock_);
    if (queued_.empty()) return;
    task = std::move(queued_.front());
    queued_.pop_front();
  }
  task();
}

void MainWindow::BuildMenus() {
  settingsMenu_ = menuBar()->addMenu(QStringLiteral("&Settings"));
  for (const MenuEntry& e : kEntries) {
    QAction* a = settingsMenu_->addAction(QString::fromLatin1(e.menuText));
    a->setData(e.command);
    if (e.command == kCmdTopMost || e.command == kCmdAutoExit) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    if (e.command == kCmdAutostart) {
      a->setCheckable(true);
      a->setChecked(AutostartEnabled());
    }
    const int command = e.command;
    connect(a, &QAction::triggered, this, [this, a, command] {
      // A checkable entry toggles itself when chosen; its mark follows the
      // setting instead.
      if (a->isCheckable()) a->setChecked(!a->isChecked());
      DispatchCommand(command);
    });
    actions_[e.command] = a;
  }
  QAction* sync = actions_[kCmdSynchronization];
  QAction* correct = actions_[kCmdCorrection];
  sync->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_PageUp));
  correct->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_PageDown));
  // The accelerators work while the menu bar is hidden too; a greyed entry
  // takes none.
  addAction(sync);
  addAction(correct);
}

namespace {
constexpr char kCompositorTopMostTip[] =
    "Wayland does not let a program keep its window on top: use the window menu of the "
    "desktop instead.";
}  // namespace

void MainWindow::LeavePlacementToTheCompositor() {
  compositorPlaces_ = true;
  settingsMenu_->setToolTipsVisible(true);
  if (QAction* a = MenuAction(kCmdTopMost)) {
    a->setEnabled(false);
    a->setToolTip(QString::fromLatin1(kCompositorTopMostTip));
  }
}

QAction* MainWindow::MenuAction(int command) const {
  auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

bool MainWindow::InitMainWindow() {
  Settings& s = core_.settings;
  // Where the files are.
  if (core_.programDir.empty()) core_.programDir = ProgramDirectory();
  if (core_.settingsPath.empty()) core_.settingsPath = SettingsFilePath();
  LoadHistory(core_);

  // The window block: the serial connection's line parameters start as
  // SerialConnection gives them (port 1, 9600 baud, 8N1, RTS/CTS).
  windowBlock_ = true;
  SerialConnection& serial = core_.serial;
  serial.desktop = this;
  serial.runActive = &core_.run.RunActive;
  serial.stopListening = &core_.run.StopListening;
  serial.programDir = core_.programDir;
  serial.settingsPath = core_.settingsPath;

  // The face's background and default colour are the desktop's buttons'.
  s.ButtonFace = ColorRefOf(palette().color(QPalette::Button));
  ReadDisplaySettings(core_);
  LoadSettings(core_, [this](int port) {
    SerialConnection& c = core_.serial;
    c.portNumber = port;
    if (OpenPort(c) <= 0) return false;
    ClosePort(c);
    return true;
  });
  // The tray state lives in InTray while the program runs; Tray is its
  // stored form.
  s.InTray = s.Tray != 0;
  face_->Relayout();

  ApplyStoredPlacement();
  // The first paint shows the time, before the first tick has read it.
  core_.run.Now = core_.clock->LocalNow();
  // The window is mapped with the frame it keeps, so the window manager
  // meets it once.
  SetFrameFlags(FrameFlags());
  show();

  if (s.NoTitle != 0) {
    ApplyFrameStyle();
  } else {
    CheckCommand(kCmdTopMost, s.TopMost != 0);
    SetTopMostFlag(s.TopMost != 0);
    CheckCommand(kCmdAutoExit, s.AutoCloseActive != 0);
  }

  EnableCommand(kCmdSynchronization, true);
  EnableCommand(kCmdCorrection, true);
  core_.run.RunActive = false;

  if (s.OS == kOsNt) {
    const bool enabled = EnableClockPrivilege(core_);
    const bool disabled = DisableClockPrivilege(core_);
    if (!enabled || !disabled) {
      std::string text = "You do not have the proper privilege level to change the System Time.";
      if (const std::string advice = ClockRightAdvice(core_.clock->FailureReason());
          !advice.empty())
        text += "\n\n" + advice;
      MessageBox("Horalta", text, BoxIcon::Error);
      QuitSoon();
      return true;
    }
  }

  // The running copy's mark: the lock is already held (a second copy never
  // gets this far); here the socket for later starts is opened.
  if (instance_ || instanceFailed_) {
    const bool listening =
        !instanceFailed_ &&
        instance_->Listen([this](int command) { return HandOffCommand(command); },
                          [this] {
                            std::string text;
                            for (const std::string& item : QualityStatus()) text += item + "\n";
                            return text;
                          });
    if (!listening) {
      BringToFront();
      MessageBox("", "Failed to run GlobalAddAtom.", BoxIcon::Error);
    }
  }

  MmTimerCaps caps;
  if (!core_.mmTimer || !core_.mmTimer->GetCaps(caps)) {
    BringToFront();
    MessageBox("Horalta", "Failed to test multi-media timer.", BoxIcon::Warning);
    QuitSoon();
  } else {
    core_.mm = ComputeMmValues(caps);
  }

  if (s.Configured == 0) DispatchCommand(kCmdConfiguration);
  // Closed while the first configuration was open ("horalta --quit"): the
  // records are saved and the lock is given up, so the program ends here
  // rather than running on without its window.
  if (destroyed_) return false;

  core_.run.TickMode = s.DisplayPeriod;
  if (!StartWindowTimer(s.DisplayPeriod)) {
    RaiseNotice(core_, kNoticeNoWindowTimer);
    ShowNotice(core_, kNoticeNoWindowTimer);
  }
  ReadClock(core_, core_.run.Now);
  if (TraceOn()) {
    // Where this installation's files were found: what a packager checks.
    const QString help = HelpDirectory();
    const std::string helper = FindHelperProgram("zebdnt");
    Trace("start: help pages " + (help.isEmpty() ? std::string("not found") : help.toStdString()));
    Trace("start: helper " + (helper.empty() ? std::string("not found") : helper));
  }
  return true;
}

void MainWindow::DispatchCommand(int command, int param) {
  // After the tear-down only closing the window is left to do.
  if (tornDown_ && command != kCmdExit) return;
  switch (command) {
    case kCmdSynchronization:
      WarnOfNetworkTime();
      StartMenuSynchronization(core_);
      break;
    case kCmdCorrection:
      WarnOfNetworkTime();
      StartMenuCorrection(core_);
      break;
    case kCmdDrift:
      ShowDriftWindow(core_, this);
      break;
    case kCmdOpenLog:
      OpenLog("ZEBW.LOG");
      break;
    case kCmdOpenHostLog:
      OpenLog("ZEBWHOST.LOG");
      break;
    case kCmdConfiguration:
      Configure();
      break;
    case kCmdFont:
      face_->ChooseClockFont();
      break;
    case kCmdTopMost:
      ToggleTopMost();
      break;
    case kCmdTitle:
      ToggleTitle();
      break;
    case kCmdMoveToTray:
      MoveIntoTray();
      break;
    case kCmdHelp:
      ShowHelpIndex(core_, this);
      break;
    case kCmdAbout:
      ShowAboutBox(core_, this);
      break;
    case kCmdAutoExit:
      ToggleAutoExit();
      break;
    case kCmdAutostart:
      ToggleAutostart();
      break;
    case kCmdExit:
      QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
      break;
    case kCmdShowWindow:
      RestoreFromTray();
      break;
    case kCmdSwitchTickMode:
      SwitchTickMode(core_, param);
      break;
    case kCmdHangUp:
      EndCall(core_);
      break;
    case kCmdNothing:
    default:
      break;
  }
}

bool MainWindow::HandOffCommand(int command) {
  if (tornDown_) return false;
  switch (command) {
    case kCmdSynchronization:
      return StartMenuSynchronization(core_);
    case kCmdCorrection:
      return StartMenuCorrection(core_);
    case kCmdExit:
      DispatchCommand(kCmdExit);
      return true;
    default:
      return false;
  }
}

void MainWindow::SetNetworkTimeService(const NetworkTimeService& service) {
  networkTime_ = service;
  Trace("network time: " + (service.found ? NetworkTimeStatus(service) : std::string("none")));
  ShowNetworkTimeLine();
}

void MainWindow::ShowNetworkTimeLine() {
  networkTimeLine_->setText(QString::fromStdString(NetworkTimeStatus(networkTime_)));
  statusBar()->setVisible(networkTime_.found && core_.settings.NoTitle == 0);
}

void MainWindow::WarnOfNetworkTime() {
  if (!networkTime_.found || networkTimeWarned_ || core_.run.RunActive) return;
  // Feeding chronyd, the program sets nothing for it to undo.
  if (FeedsChrony(core_)) return;
  networkTimeWarned_ = true;
  MessageBox("Horalta", NetworkTimeWarning(networkTime_), BoxIcon::Warning);
}

void MainWindow::ToggleTitle() {
  core_.settings.NoTitle = core_.settings.NoTitle != 0 ? 0 : 1;
  ApplyFrameStyle();
}

void MainWindow::ToggleTopMost() {
  Settings& s = core_.settings;
  if (s.TopMost != 0) {
    s.TopMost = 0;
    CheckCommand(kCmdTopMost, false);
    SetTopMostFlag(false);
  } else {
    s.TopMost = 1;
    SetTopMostFlag(true);
    CheckCommand(kCmdTopMost, true);
  }
}

void MainWindow::ToggleAutoExit() {
  Settings& s = core_.settings;
  if (s.AutoCloseActive != 0) {
    s.AutoCloseActive = 0;
    s.AutoCloseLeft = 0;
    CheckCommand(kCmdAutoExit, false);
  } else {
    if (s.AutoCloseMinutes == 0) s.AutoCloseMinutes = 1;
    s.AutoCloseActive = s.AutoCloseMinutes;
    s.AutoCloseLeft = s.AutoCloseMinutes;
    CheckCommand(kCmdAutoExit, true);
  }
}

void MainWindow::ToggleAutostart() {
  const bool on = !AutostartEnabled();
  const bool done = on ? WriteAutostart(ExecutablePath(), StartsInTheTray()) : RemoveAutostart();
  if (!done) Trace("autostart: cannot change " + AutostartPath());
  CheckCommand(kCmdAutostart, AutostartEnabled());
}

bool MainWindow::StartsInTheTray() const { return core_.settings.InTray || isMinimized(); }

void MainWindow::SetTopMostFlag(bool on) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on);
  SetFrameFlags(flags);
}

void MainWindow::Configure() {
  if (!windowBlock_) return;
  core_.run.MinTicks = 1000;
  RunConfigurationDialog(core_, this);
  core_.run.MinTicks = 8;
  if (core_.serial.connected && ApplyPortSettings(core_.serial) == 0) {
    BringToFront();
    MessageBox("Horalta", "Failed Synchronization.", BoxIcon::Warning);
  }
  if (core_.settings.Configured == 0) DispatchCommand(kCmdExit);
}

void MainWindow::OpenLog(const std::string& name) {
  const int result = OpenLogFile(core_, this, name);
  if (result == 1) MessageBox("Horalta", "Log file does not exist.", BoxIcon::Error);
  if (result == 2) MessageBox("Horalta", "Log file cannot open.", BoxIcon::Error);
}

std::unique_ptr<QMenu> MainWindow::BuildContextMenu(bool trayForm) {
  auto menu = std::make_unique<QMenu>(this);
  const Settings& s = core_.settings;
  if (trayForm && s.QualityLine != 0 && TrayIcon::ShowsNoTips()) {
    // Where the tray shows no tip, its first entry tells what the tip would.
    QAction* a = menu->addAction(QString::fromStdString(QualityLine(quality_.Update(core_))));
    a->setEnabled(false);
    menu->addSeparator();
  }
  for (const MenuEntry& e : kEntries) {
    int command = e.command;
    QString text = QString::fromLatin1(e.popupText);
    if (trayForm) {
      if (command == kCmdFont || command == kCmdTopMost || command == kCmdMoveToTray) continue;
      if (command == kCmdTitle) {
        command = kCmdShowWindow;
        text = QStringLiteral("Show &window");
      }
    }
    QAction* a = menu->addAction(text);
    a->setData(command);
    if (command == kCmdTopMost) {
      a->setCheckable(true);
      a->setChecked(s.TopMost != 0);
    }
    if (command == kCmdAutoExit) {
      a->setCheckable(true);
      a->setChecked(s.AutoCloseActive != 0);
    }
    if (command == kCmdAutostart) {
      a->setCheckable(true);
      a->setChecked(AutostartEnabled());
    }
    if (core_.run.RunActive && (command == kCmdSynchronization || command == kCmdCorrection))
      a->setEnabled(false);
    if (compositorPlaces_ && command == kCmdTopMost) {
      a->setEnabled(false);
      a->setToolTip(QString::fromLatin1(kCompositorTopMostTip));
      menu->setToolTipsVisible(true);
    }
  }
  return menu;
}

void MainWindow::ShowContextMenu(bool trayForm, bool fromKeyboard) {
  std::unique_ptr<QMenu> menu = BuildContextMenu(trayForm);
  if (isVisible()) activateWindow();
  const QPoint at = fromKeyboard ? face_->mapToGlobal(face_->rect().center()) : QCursor::pos();
  QAction* chosen = menu->exec(at);
  if (chosen) DispatchCommand(chosen->data().toInt());
}

// The end of the program.

void MainWindow::closeEvent(QCloseEvent* event) {
  CloseTelephony(core_);
  OnDestroy();
  event->accept();
}

void MainWindow::SaveAll() {
  core_.settings.Tray = core_.settings.InTray ? 1 : 0;
  // The desktop starts the program as it was left: in the tray, minimized.
  if (const std::string exe = ExecutablePath(); AutostartEnabled() && AutostartStarts(exe))
    WriteAutostart(exe, StartsInTheTray());
  SaveSettings(core_, CurrentPlacement());
  if (SaveRunRecords(core_) != 0) {
    BringToFront();
    MessageBox("Horalta", "Can't Create a file.", BoxIcon::Warning);
  }
}

void MainWindow::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  DisableClockPrivilege(core_);
  if (!shutdownDone_) {
    shutdownDone_ = true;
    CloseHelp(core_);
    SaveAll();
    TearDown();
  }
  // A dialog still open (the first configuration, while the window is
  // made and before the program's own loop runs) would keep its loop, and
  // the process, going after the window is gone.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
  }
  QuitSoon();
}

void MainWindow::EndOfSession() {
  DisableClockPrivilege(core_);
  if (shutdownDone_) return;
  shutdownDone_ = true;
  SaveAll();
  TearDown();
}

void MainWindow::TearDown() {
  if (tornDown_) return;
  tornDown_ = true;
  if (instance_) instance_->Release();
  if (windowBlock_) {
    // The port's events and the face's fonts belong to their owners.
    if (core_.serial.connected) ClosePort(core_.serial);
  }
  KillWindowTimer();
  if (const int id = core_.run.MmTimerId.exchange(0); id != 0 && core_.mmTimer)
    core_.mmTimer->KillEvent(id);
  if (core_.settings.InTray) tray_->Remove();
  CloseTelephony(core_);
  // Lets a hang-up in progress reach the modem before the process ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(kExitWaitMs));
  windowBlock_ = false;
}

void MainWindow::QuitSoon() {
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// The window's placement: the stored normal rectangle is the window's
// area without the window manager's frame, so that it comes back exactly
// where it was whatever the frame.

void MainWindow::ApplyStoredPlacement() {
  const WindowPlacement& p = core_.settings.Placement;
  const QRect stored(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1));
  if (compositorPlaces_) {
    // The compositor places windows itself: the size is all we can ask.
    resize(stored.size());
    Trace("window: placed by the compositor; only the stored size is kept");
    return;
  }
  setGeometry(stored);
}

WindowPlacement MainWindow::CurrentPlacement() const {
  WindowPlacement p = core_.settings.Placement;
  const bool restored = !(isMinimized() || isMaximized() || isFullScreen());
  const QRect r = restored ? geometry() : normalGeometry();
  p.left = r.left();
  p.top = r.top();
  p.right = r.left() + r.width();
  p.bottom = r.top() + r.height();
  p.showCmd = isMinimized() ? 2 : isMaximized() ? 3 : 1;
  return p;
}

void MainWindow::MinimizeAfterFirstPaint() {
  if (!isVisible()) return;
  showMinimized();
}

// Events.

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Only the first key-down of Esc counts, not its auto-repeats.
  if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) ToggleTitle();
  // The popup menu from the keyboard, as the desktop's programs open theirs:
  // with the title hidden it is the only way to the commands.
  const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
  if ((event->key() == Qt::Key_Menu || shiftF10) && !event->isAutoRepeat())
    ShowContextMenu(false, true);
  event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    // A new desktop theme: the button face follows, and characters drawn
    // in the button face go with it.
    Settings& s = core_.settings;
    const uint32_t face = ColorRefOf(palette().color(QPalette::Button));
    if (s.Color == s.ButtonFace) s.Color = face;
    s.ButtonFace = face;
    face_->RepaintAll();
  }
  if (event->type() == QEvent::WindowStateChange) {
    minimized_ = isMinimized();
    // Without a tray host "the tray" is the minimized window: restoring it
    // from the task bar is the same as restoring it from the tray.
    if (trayMinimized_ && !isMinimized() && isVisible()) RestoreFromTray();
  }
  QMainWindow::changeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != face_) return QMainWindow::eventFilter(watched, event);
  const bool noTitle = core_.settings.NoTitle != 0;
  switch (event->type()) {
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        dragging_ = false;
        ToggleTitle();
        return true;
      }
      break;
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // With the title hidden the face is the caption: it drags the window.
      if (noTitle && e->button() == Qt::LeftButton && !isMaximized()) {
        dragEdges_ = {};
        dragStart_ = e->globalPosition().toPoint();
        dragGeometry_ = geometry();
        pressed_ = true;
        return true;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (pressed_ || dragging_) {
        mouseMoveEvent(e);
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton && (pressed_ || dragging_)) {
        pressed_ = false;
        dragging_ = false;
        return true;
      }
      if (e->button() == Qt::RightButton && noTitle) {
        ShowContextMenu(false);
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

// Desktop.

void MainWindow::EnableCommand(int command, bool enabled) {
  OnMain([this, command, enabled] {
    if (QAction* a = MenuAction(command)) a->setEnabled(enabled);
  });
}

void MainWindow::CheckCommand(int command, bool checked) {
  OnMain([this, command, checked] {
    if (QAction* a = MenuAction(command); a && a->isCheckable()) a->setChecked(checked);
  });
}

int MainWindow::MessageBox(const std::string& caption, const std::string& text, BoxIcon icon,
                           BoxButtons buttons, bool systemModal) {
  if (!OnMainThread()) {
    // Boxes belong to the main thread. One asked for elsewhere is shown
    // there later and answered now with its default button, so the asking
    // thread never waits on a main thread that may be waiting for it.
    Trace("box asked for off the main thread: " + caption + ": " + text);
    OnMain([this, caption, text, icon, buttons, systemModal] {
      ShowMessageBox(BoxOwner(), caption, text, icon, buttons, systemModal);
    });
    return DefaultAnswer(buttons);
  }
  return ShowMessageBox(BoxOwner(), caption, text, icon, buttons, systemModal);
}

QWidget* MainWindow::BoxOwner() {
  // A box belongs to the window it interrupts, and opens centred on it:
  // a dialog of ours open over the main window (the configuration's own
  // check, the Telephony settings' messages), else the main window.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
  return isVisible() ? this : nullptr;
}

int MainWindow::OwnedMessageBox(void* owner, const std::string& caption, const std::string& text,
                                BoxIcon icon, BoxButtons buttons) {
  auto* window = static_cast<QWidget*>(owner);
  if (!window || window == this || !OnMainThread() || !window->isVisible()) {
    BringToFront();
    return MessageBox(caption, text, icon, buttons);
  }
  // Another window of ours, a dialog open over this one: the box is its.
  window->raise();
  window->activateWindow();
  return ShowMessageBox(window, caption, text, icon, buttons);
}

void MainWindow::Beep() {
  OnMain([] { QApplication::beep(); });
}

void MainWindow::SetTitle(const std::string& title) {
  OnMain([this, title] { setWindowTitle(QString::fromStdString(title)); });
}

bool MainWindow::IsMinimized() {
  if (OnMainThread()) return isMinimized();
  return minimized_;
}

void MainWindow::Repaint() {
  OnMain([this] { face_->RepaintAll(); });
}

void MainWindow::RefreshDisplay(bool animate) {
  OnMain([this, animate] {
    UpdateQuality();
    face_->RefreshDisplay(animate);
  });
}

void MainWindow::UpdateQuality() {
  const bool onFace = face_->QualityLineShown() && isVisible() && !isMinimized();
  const bool inTip = core_.settings.QualityLine != 0 && tray_->Shown();
  if (!onFace && !inTip) {
    qualityDetails_.clear();
    return;
  }
  // The tick's own reading: the refresh shows that second.
  const ClockQuality& q = quality_.Update(core_, core_.run.Now);
  if (onFace) face_->SetQualityText(QualityLine(q));
  qualityDetails_.clear();
  if (!inTip) return;
  for (const std::string& item : QualityItems(q))
    qualityDetails_ += (qualityDetails_.empty() ? "" : "\n") + item;
}

std::vector<std::string> MainWindow::QualityStatus() {
  std::vector<std::string> items = QualityItems(quality_.Update(core_));
  // Where the calls feed chronyd, whether it uses what it is fed. chronyc
  // answers a local socket at once; the wait only bounds a chronyd that hangs.
  if (core_.settings.FeedChrony != 0 && core_.process)
    items.push_back(FeedsChrony(core_) ? QueryChronySources(*core_.process)
                                       : "chronyd: not running; a call sets the clock itself");
  return items;
}

void MainWindow::ShowStatus() {
  if (TraceOn()) WriteErrorLine("status: " + core_.run.StatusText());
  OnMain([this] { face_->ShowStatus(); });
}

void MainWindow::BringToFront() {
  OnMain([this] {
    if (!isVisible()) return;
    raise();
    activateWindow();
  });
}

void MainWindow::PostCommand(int command, int param) {
  // Always queued, from the main thread too: a posted command runs after
  // the code that posted it.
  Queue([this, command, param] { DispatchCommand(command, param); });
}

void MainWindow::PostTask(std::function<void()> task) { Queue(std::move(task)); }

void MainWindow::WaitForEvents(int maxMs) {
  // The timer's event ends the wait at the bound when nothing else comes.
  QTimer bound;
  bound.setSingleShot(true);
  bound.start(std::max(maxMs, 0));
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool MainWindow::StartWindowTimer(int periodMs) {
  if (periodMs <= 0) return false;
  if (!OnMainThread()) {
    OnMain([this, periodMs] { StartWindowTimer(periodMs); });
    return true;
  }
  const int mode = core_.run.TickMode;
  if (mode < kModeArmed + 1 && periodMs > kModeArmed) TraceRunEnd();
  // The idle mode's period is above that of every run's mode.
  idleTimer_ = periodMs > kModeArmed;
  idlePeriod_ = periodMs;
  aligned_ = idleTimer_ && !core_.run.RunActive;
  windowTimer_->start(aligned_ ? MsToNextSecond() : periodMs);
  return windowTimer_->isActive();
}

void MainWindow::KillWindowTimer() {
  OnMain([this] {
    windowTimer_->stop();
    idleTimer_ = aligned_ = false;
  });
}

int MainWindow::MsToNextSecond() {
  // A little past the second, so that the reading there is of the new one.
  constexpr int kPastTheSecondMs = 2;
  const SYSTEMTIME now = core_.clock->LocalNow();
  return 1000 - std::min<int>(now.wMilliseconds, 999) + kPastTheSecondMs;
}

void MainWindow::OnWindowTimer() {
  if (idleTimer_) {
    // The idle tick needs nothing between the clock's seconds; a port
    // still closing after a run does (the run is active until it closed).
    // Re-armed here, before the tick, so that a box the tick opens keeps
    // the ticks coming.
    aligned_ = !core_.run.RunActive;
    windowTimer_->start(aligned_ ? MsToNextSecond() : idlePeriod_);
  }
  // A suspend shows on the tick, at most once a second.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastResumeCheck_ >= std::chrono::seconds(1)) {
    lastResumeCheck_ = now;
    if (resume_.Check()) {
      Trace("resume: the machine was suspended");
      NoteResume(core_);
    }
  }
  // The tick runs from a queued call rather than inside the timer's own
  // event: Qt does not re-enter a timer's handler, and a message box opened
  // by a tick must keep the ticks coming.
  if (tickQueued_) return;
  tickQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        tickQueued_ = false;
        if (windowTimer_->isActive()) TimerTick(core_);
        if (startCommand_ != 0 && core_.run.StartupRun) {
          const int command = std::exchange(startCommand_, 0);
          if (!HandOffCommand(command)) Trace("start: the command was refused");
        }
      },
      Qt::QueuedConnection);
}

void MainWindow::MoveToTray() {
  OnMain([this] { MoveIntoTray(); });
}

void MainWindow::Trace(const std::string& line) {
  if (TraceOn() || DebugOn()) WriteErrorLine(line);
}

void MainWindow::TraceRunEnd() {
  if (!TraceOn()) return;
  if (core_.run.RunResult == 2) {
    WriteErrorLine("run end: clock changed: " + LogLineText(core_));
  } else {
    WriteErrorLine("run end: clock not changed, last notice " +
                   std::to_string(core_.notices.LastNoticeId.load()));
  }
}

}  // namespace horalta
