#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/autostart.h"
#include "app/window_fixture.h"
#include "display/clock_face_widget.h"
#include "platform/clock_right.h"
#include "platform/directories.h"
#include "sync/clock_quality.h"

namespace horalta::test {
namespace {

struct Entry {
  int command;
  std::string text;
  bool enabled;
  bool checkable;
  bool checked;
};

std::vector<Entry> Entries(const QMenu& menu) {
  std::vector<Entry> out;
  for (QAction* a : menu.actions()) {
    out.push_back({a->data().toInt(), a->text().toStdString(), a->isEnabled(), a->isCheckable(),
                   a->isChecked()});
  }
  return out;
}

std::vector<std::string> Texts(const QMenu& menu) {
  std::vector<std::string> out;
  for (const Entry& e : Entries(menu)) out.push_back(e.text);
  return out;
}

const Entry* Find(const std::vector<Entry>& entries, int command) {
  for (const Entry& e : entries)
    if (e.command == command) return &e;
  return nullptr;
}

void SendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button) {
  const QPointF local(target->width() / 2.0, target->height() / 2.0);
  QMouseEvent event(type, local, target->mapToGlobal(local), button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, MainMenuHoldsTheEntriesInOrderWithAccelerators) {
  MainWindow& w = Window();
  ASSERT_NE(w.SettingsMenu(), nullptr);
  EXPECT_EQ(w.SettingsMenu()->title().toStdString(), "&Settings");
  const std::vector<std::string> expected = {
      "&Synchronization...\tShift+PageUp",
      "&Correction...\tShift+PageDown",
      "D&rift...",
      "Open ZEB &log",
      "Open host lo&g",
      "C&onfiguration",
      "&Font",
      "&Always on the &top",
      "&Hide title",
      "&Move to the tray",
      "Hel&p",
      "&About",
      "Auto &exit",
      "Start with the &desktop",
      "E&xit",
  };
  EXPECT_EQ(Texts(*w.SettingsMenu()), expected);
  EXPECT_EQ(w.MenuAction(256)->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_PageUp));
  EXPECT_EQ(w.MenuAction(257)->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_PageDown));
  // The accelerators must work with the menu bar hidden: the window holds them.
  EXPECT_TRUE(w.actions().contains(w.MenuAction(256)));
  EXPECT_TRUE(w.actions().contains(w.MenuAction(257)));
}

TEST_F(MainWindowTest, StartUpMarksFollowTheSettings) {
  struct Case {
    const char* extra;
    bool topMost, autoExit;
  } cases[] = {
      {"TopMost=0\nAutoClose=0\n", false, false},
      {"TopMost=1\nAutoClose=15\n", true, true},
  };
  for (const Case& c : cases) {
    WindowTest::TearDown();
    dir_ = MakeTempDir("horalta-window");
    MainWindow& w = Window(CompleteSettings(c.extra));
    SCOPED_TRACE(c.extra);
    EXPECT_EQ(w.MenuAction(264)->isChecked(), c.topMost);
    EXPECT_EQ(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.topMost);
    EXPECT_EQ(w.MenuAction(265)->isChecked(), c.autoExit);
    EXPECT_TRUE(w.MenuAction(256)->isEnabled());
    EXPECT_TRUE(w.MenuAction(257)->isEnabled());
    EXPECT_EQ(w.windowTitle().toStdString(), "Horalta");
  }
}

TEST_F(MainWindowTest, AutoExitTogglesTheCountdown) {
  struct Step {
    int minutes, active, left;
    bool checked;
  };
  struct Case {
    const char* extra;
    std::vector<Step> steps;  // after each command 265
  } cases[] = {
      // Stored 0: switching it on arms a one-minute countdown.
      {"AutoClose=0\n", {{1, 1, 1, true}, {1, 0, 0, false}, {1, 1, 1, true}}},
      // Stored 5: on at start; off, then on again with the stored minutes.
      {"AutoClose=5\n", {{5, 0, 0, false}, {5, 5, 5, true}}},
  };
  for (const Case& c : cases) {
    WindowTest::TearDown();
    dir_ = MakeTempDir("horalta-window");
    MainWindow& w = Window(CompleteSettings(c.extra));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(std::string(c.extra) + " step " + std::to_string(i));
      w.DispatchCommand(265);
      const Settings& s = core_.settings;
      EXPECT_EQ(s.AutoCloseMinutes, c.steps[i].minutes);
      EXPECT_EQ(s.AutoCloseActive, c.steps[i].active);
      EXPECT_EQ(s.AutoCloseLeft, c.steps[i].left);
      EXPECT_EQ(w.MenuAction(265)->isChecked(), c.steps[i].checked);
    }
  }
}

TEST_F(MainWindowTest, ChoosingACheckedEntryFromTheMenuFollowsTheSetting) {
  MainWindow& w = Window(CompleteSettings("TopMost=0\n"));
  // Triggered as a click would: the mark must end up as the setting says,
  // not toggled twice.
  w.MenuAction(264)->trigger();
  EXPECT_EQ(core_.settings.TopMost, 1);
  EXPECT_TRUE(w.MenuAction(264)->isChecked());
  w.MenuAction(265)->trigger();
  EXPECT_EQ(core_.settings.AutoCloseActive, 1);
  EXPECT_TRUE(w.MenuAction(265)->isChecked());
}

TEST_F(MainWindowTest, AlwaysOnTopTogglesTheWindowAndTheMark) {
  MainWindow& w = Window(CompleteSettings("TopMost=0\n"));
  for (bool expected : {true, false, true}) {
    w.DispatchCommand(264);
    EXPECT_EQ(core_.settings.TopMost != 0, expected);
    EXPECT_EQ(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint), expected);
    EXPECT_EQ(w.MenuAction(264)->isChecked(), expected);
    EXPECT_TRUE(w.isVisible());
  }
}

TEST_F(MainWindowTest, HidingTheTitleKeepsABorderAndGivesTheMenuBackWithItsMarks) {
  MainWindow& w = Window(CompleteSettings("TopMost=1\nAutoClose=3\n"));
  QMenu* menu = w.SettingsMenu();
  const QRect before = w.geometry();
  w.DispatchCommand(263);
  EXPECT_EQ(core_.settings.NoTitle, 1);
  EXPECT_FALSE(w.menuBar()->isVisible());
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_GT(w.contentsMargins().left(), 0) << "no sizing border left";
  EXPECT_EQ(w.geometry(), before);
  EXPECT_TRUE(w.isVisible());

  // Changed while hidden: the marks come back as the settings say.
  w.DispatchCommand(265);
  w.DispatchCommand(263);
  EXPECT_EQ(core_.settings.NoTitle, 0);
  EXPECT_TRUE(w.menuBar()->isVisible());
  EXPECT_FALSE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(w.contentsMargins(), QMargins());
  EXPECT_EQ(w.SettingsMenu(), menu);
  EXPECT_TRUE(w.MenuAction(264)->isChecked());
  EXPECT_FALSE(w.MenuAction(265)->isChecked());
}

TEST_F(MainWindowTest, ShowingTheTitleResetsRunEntriesOnlyOutsideTheTiming) {
  struct Case {
    int tickMode;
    bool expectEnabled;
  } cases[] = {{200, true}, {99, true}, {4, false}, {5, false}};
  MainWindow& w = Window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tickMode);
    core_.run.TickMode = c.tickMode;
    w.EnableCommand(256, false);
    w.EnableCommand(257, false);
    w.DispatchCommand(263);  // hide
    w.DispatchCommand(263);  // show again
    EXPECT_EQ(w.MenuAction(256)->isEnabled(), c.expectEnabled);
    EXPECT_EQ(w.MenuAction(257)->isEnabled(), c.expectEnabled);
  }
  core_.run.TickMode = 200;
}

TEST_F(MainWindowTest, EscTogglesTheTitleOnItsFirstKeyDownOnly) {
  MainWindow& w = Window();
  auto press = [&w](bool autoRepeat) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(&w, &event);
  };
  press(false);
  EXPECT_EQ(core_.settings.NoTitle, 1);
  for (int i = 0; i < 5; ++i) press(true);  // the key held down
  EXPECT_EQ(core_.settings.NoTitle, 1);
  press(false);  // pressed again
  EXPECT_EQ(core_.settings.NoTitle, 0);
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(&w, &other);
  EXPECT_EQ(core_.settings.NoTitle, 0);
}

TEST_F(MainWindowTest, DoubleClickOnTheFaceTogglesTheTitle) {
  MainWindow& w = Window();
  SendMouse(w.Face(), QEvent::MouseButtonDblClick, Qt::LeftButton);
  EXPECT_EQ(core_.settings.NoTitle, 1);
  SendMouse(w.Face(), QEvent::MouseButtonDblClick, Qt::LeftButton);
  EXPECT_EQ(core_.settings.NoTitle, 0);
}

TEST_F(MainWindowTest, RightClickOnTheFaceOpensThePopupOnlyWithTheTitleHidden) {
  MainWindow& w = Window();
  std::vector<std::string> seen;
  auto closePopupSoon = [&seen] {
    QTimer::singleShot(50, [&seen] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        seen = Texts(*menu);
        menu->close();
      }
    });
  };
  closePopupSoon();
  SendMouse(w.Face(), QEvent::MouseButtonRelease, Qt::RightButton);
  ProcessEvents();
  QApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_TRUE(seen.empty()) << "a popup with the title shown";

  w.DispatchCommand(263);
  closePopupSoon();
  SendMouse(w.Face(), QEvent::MouseButtonRelease, Qt::RightButton);
  ASSERT_FALSE(seen.empty()) << "no popup with the title hidden";
  EXPECT_NE(std::find(seen.begin(), seen.end(), "S&how title"), seen.end());
}

TEST_F(MainWindowTest, PopupNormalAndTrayForms) {
  MainWindow& w = Window();
  const std::vector<std::string> normal = {
      "&Synchronization...", "&Correction...",          "D&rift...", "Open ZEB &log",
      "Open host lo&g",      "C&onfiguration",          "&Font",     "&Always on the &top",
      "S&how title",         "&Move to the tray",       "Hel&p",     "&About",
      "Auto &exit",          "Start with the &desktop", "E&xit",
  };
  const std::vector<std::string> tray = {
      "&Synchronization...",     "&Correction...", "D&rift...", "Open ZEB &log", "Open host lo&g",
      "C&onfiguration",          "Show &window",   "Hel&p",     "&About",        "Auto &exit",
      "Start with the &desktop", "E&xit",
  };
  EXPECT_EQ(Texts(*w.BuildContextMenu(false)), normal);
  EXPECT_EQ(Texts(*w.BuildContextMenu(true)), tray);
  const auto trayEntries = Entries(*w.BuildContextMenu(true));
  ASSERT_NE(Find(trayEntries, 270), nullptr);
  EXPECT_EQ(Find(trayEntries, 270)->text, "Show &window");
  EXPECT_EQ(Find(trayEntries, 263), nullptr);
}

TEST_F(MainWindowTest, PopupMarksAndGreysFollowTheState) {
  struct Case {
    bool tray, runActive;
    int topMost, autoClose;
  } cases[] = {
      {false, false, 0, 0},
      {false, true, 1, 2},
      {true, true, 1, 0},
      {true, false, 0, 7},
  };
  MainWindow& w = Window();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tray " << c.tray << " run " << c.runActive);
    core_.run.RunActive = c.runActive;
    core_.settings.TopMost = c.topMost;
    core_.settings.AutoCloseActive = c.autoClose;
    const auto entries = Entries(*w.BuildContextMenu(c.tray));
    EXPECT_EQ(Find(entries, 256)->enabled, !c.runActive);
    EXPECT_EQ(Find(entries, 257)->enabled, !c.runActive);
    EXPECT_EQ(Find(entries, 265)->checked, c.autoClose != 0);
    if (!c.tray) {
      EXPECT_EQ(Find(entries, 264)->checked, c.topMost != 0);
    }
    EXPECT_TRUE(Find(entries, 258)->enabled);
  }
  core_.run.RunActive = false;
}

TEST_F(MainWindowTest, MovingIntoTheTrayAndBackLeavesNoIcon) {
  MainWindow& w = Window();
  w.DispatchCommand(1038);
  EXPECT_TRUE(core_.settings.InTray);
  EXPECT_TRUE(w.Tray().Shown());
  EXPECT_EQ(w.Tray().Tip().toStdString(), "Velmora");
  EXPECT_EQ(w.Tray().ShownImage(), 0);
  if (TrayIcon::Available()) {
    EXPECT_FALSE(w.isVisible());
  } else {
    // Without a tray host the window waits minimized instead of vanishing.
    EXPECT_TRUE(w.isMinimized());
  }
  w.DispatchCommand(270);
  EXPECT_FALSE(core_.settings.InTray);
  EXPECT_FALSE(w.Tray().Shown());
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
}

TEST_F(MainWindowTest, AStartInTheTrayTakesEffectAtTheFirstNewSecond) {
  MainWindow& w = Window(CompleteSettings("Tray=1\n"));
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  EXPECT_FALSE(w.Tray().Shown());
  ASSERT_TRUE(w.StartWindowTimer(core_.settings.DisplayPeriod));
  clock_.AdvanceMs(1000);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!w.Tray().Shown() && std::chrono::steady_clock::now() < end)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  w.KillWindowTimer();
  EXPECT_TRUE(w.Tray().Shown());
  EXPECT_TRUE(core_.settings.InTray);
  EXPECT_TRUE(TrayIcon::Available() ? !w.isVisible() : w.isMinimized());
  // Leaving from the tray keeps the tray for the next start.
  w.close();
  EXPECT_NE(ReadFile(SettingsPath()).find("Tray=1"), std::string::npos);
}

TEST_F(MainWindowTest, ATrayTipIsCutTo63Characters) {
  MainWindow& w = Window();
  w.Tray().Add();
  const std::string longTip(80, 'x');
  w.Tray().Update(false, longTip);
  EXPECT_EQ(w.Tray().Tip().toStdString(), std::string(63, 'x'));
  w.Tray().Update(true, "12:00:00 FRI 18/12/26 ");
  EXPECT_EQ(w.Tray().Tip().toStdString(), "12:00:00 FRI 18/12/26 ");
  w.Tray().Remove();
}

TEST_F(MainWindowTest, TheFaceTakesTheDesktopsButtonColour) {
  const QPalette saved = QApplication::palette();
  QPalette palette = saved;
  palette.setColor(QPalette::Button, QColor(0x31, 0x41, 0x59));
  QApplication::setPalette(palette);
  // No Color in the file: the characters take the button face as well.
  MainWindow& w = Window(CompleteSettings("3D=1\n"));
  EXPECT_EQ(core_.settings.ButtonFace, 0x00594131u);
  EXPECT_EQ(core_.settings.Color, 0x00594131u);
  const QImage shot = w.Face()->grab().toImage();
  EXPECT_EQ(shot.pixel(1, 1) & 0xFFFFFF, qRgb(0x31, 0x41, 0x59) & 0xFFFFFF);
  // A new theme: the face and the characters in its colour follow.
  palette.setColor(QPalette::Button, QColor(0xEF, 0xEF, 0xEF));
  QApplication::setPalette(palette);
  ProcessEvents();
  EXPECT_EQ(core_.settings.ButtonFace, 0x00EFEFEFu);
  EXPECT_EQ(core_.settings.Color, 0x00EFEFEFu);
  QApplication::setPalette(saved);
}

TEST_F(MainWindowTest, StartWithTheDesktopWritesAndRemovesTheAutostartEntry) {
  const std::string config = dir_ + "/config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  MainWindow& w = Window();
  const std::string entry = config + "/autostart/org.horalta.Horalta.desktop";
  EXPECT_FALSE(w.MenuAction(271)->isChecked());
  w.DispatchCommand(271);
  EXPECT_TRUE(w.MenuAction(271)->isChecked());
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("\nExec=" + ExecArgument(ExecutablePath()) + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nIcon=org.horalta.Horalta\n"), std::string::npos) << text;
  // Leaving from the tray: the desktop starts it minimized next time.
  w.DispatchCommand(1038);
  w.close();
  EXPECT_NE(ReadFile(entry).find(" --minimized\n"), std::string::npos) << ReadFile(entry);
  window_.reset();

  MainWindow& again = Window();
  EXPECT_TRUE(again.MenuAction(271)->isChecked());
  again.DispatchCommand(271);
  EXPECT_FALSE(again.MenuAction(271)->isChecked());
  EXPECT_FALSE(std::filesystem::exists(entry));
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Autostart, ExecArgumentsAreQuotedAsDesktopEntriesWant) {
  EXPECT_EQ(ExecArgument("/usr/bin/horalta"), "/usr/bin/horalta");
  EXPECT_EQ(ExecArgument("/opt/my apps/horalta"), "\"/opt/my apps/horalta\"");
  EXPECT_EQ(ExecArgument("/a/$x\"q\"`b`"), "\"/a/\\\\$x\\\\\"q\\\\\"\\\\`b\\\\`\"");
  EXPECT_EQ(ExecArgument("/a\\b"), "\"/a\\\\\\\\b\"");
  EXPECT_EQ(ExecArgument("/100%"), "\"/100%%\"");
}

TEST_F(MainWindowTest, UnderWaylandAlwaysOnTopIsGreyedAndSaysWhy) {
  MainWindow& w = Window();
  w.LeavePlacementToTheCompositor();
  QAction* top = w.MenuAction(264);
  EXPECT_FALSE(top->isEnabled());
  EXPECT_TRUE(top->toolTip().contains("Wayland")) << top->toolTip().toStdString();
  EXPECT_TRUE(w.SettingsMenu()->toolTipsVisible());
  const std::unique_ptr<QMenu> popup = w.BuildContextMenu(false);
  int greyed = 0;
  for (QAction* a : popup->actions())
    if (a->data().toInt() == 264 && !a->isEnabled()) ++greyed;
  EXPECT_EQ(greyed, 1);
}

TEST_F(MainWindowTest, ANetworkTimeServiceIsShownAndWarnedOfOnce) {
  MainWindow& w = Window();
  auto* line = w.findChild<QLabel*>("networkTimeLine");
  ASSERT_TRUE(line);
  EXPECT_FALSE(w.statusBar()->isVisibleTo(&w));
  w.SetNetworkTimeService({true, "chronyd", true});
  EXPECT_TRUE(w.statusBar()->isVisibleTo(&w));
  EXPECT_EQ(line->text().toStdString(), "Network time: chronyd keeps this clock");
  if (const char* dir = std::getenv("HORALTA_SCREENSHOT_DIR")) {
    ProcessEvents();
    w.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/main-window-network-time.png"));
  }
  // The bare frame shows the face alone.
  w.DispatchCommand(263);
  EXPECT_FALSE(w.statusBar()->isVisibleTo(&w));
  w.DispatchCommand(263);
  EXPECT_TRUE(w.statusBar()->isVisibleTo(&w));

  // In the tray the tip carries it under the time.
  w.DispatchCommand(1038);
  core_.run.Now = SYSTEMTIME{2026, 12, 5, 18, 12, 0, 0, 0};
  w.Face()->RefreshDisplay(false);
  EXPECT_TRUE(w.Tray().Tip().endsWith("\nNetwork time: chronyd")) << w.Tray().Tip().toStdString();
  w.DispatchCommand(270);

  // The first set asked for from the menu is warned of; later ones are not.
  testing::internal::CaptureStderr();
  w.DispatchCommand(257);
  w.DispatchCommand(257);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string warning = "box: Horalta: " + NetworkTimeWarning({true, "chronyd", true});
  EXPECT_NE(err.find(warning), std::string::npos) << err;
  EXPECT_EQ(err.find(warning), err.rfind(warning)) << err;

  w.SetNetworkTimeService({});
  EXPECT_FALSE(w.statusBar()->isVisibleTo(&w));
}

TEST_F(MainWindowTest, TheQualityIsUnderTheFaceInTheTipAndWhereNoTipShowsInTheTrayMenu) {
  MainWindow& w = Window();
  core_.history.LastSyncDate = 20261218;
  core_.history.LastSyncTime = 95000;  // 09:30:00
  core_.history.DriftRate = 2400;      // a second a day
  WriteFile(dir_ + "/ZEBW.LOG", "18/12/26 09:30:00  +0.42 Synchronization\n");
  // Calls and corrections on (no timer runs in this test), and the date.
  core_.settings.Options[1] = core_.settings.Options[2] = 0;
  core_.settings.ShowDate = 1;
  core_.run.NextHour = 22;
  core_.run.NextMinute = 0;
  core_.run.LastMinute = 0;
  w.Face()->Relayout();
  core_.run.Now = clock_.LocalNow();
  w.RefreshDisplay(false);
  const ClockQuality q = ComputeClockQuality(core_);
  EXPECT_EQ(w.Face()->Face().QualityText, QualityLine(q));
  EXPECT_TRUE(w.Face()->Face().QualityText.starts_with("synced 09:30 +0.42 s | now +20 ms"))
      << w.Face()->Face().QualityText;
  if (const char* dir = std::getenv("HORALTA_SCREENSHOT_DIR")) {
    ProcessEvents();
    w.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/main-window-quality.png"));
  }

  // In the tray: the items under the time, one a line.
  w.DispatchCommand(1038);
  w.RefreshDisplay(false);
  std::vector<std::string> tip{"10:00:00 FRI 18/12/26 "};
  for (const std::string& item : QualityItems(q)) tip.push_back(item);
  QStringList lines = w.Tray().Tip().split(QLatin1Char('\n'));
  EXPECT_EQ(lines.size(), 5);
  for (int i = 0; i < lines.size() && i < 5; ++i) EXPECT_EQ(lines[i].toStdString(), tip[size_t(i)]);

  // A tray that shows no tips gets the line as the menu's first, greyed entry.
  setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
  std::unique_ptr<QMenu> menu = w.BuildContextMenu(true);
  ASSERT_GE(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text().toStdString(), QualityLine(q));
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  menu = w.BuildContextMenu(true);
  EXPECT_EQ(menu->actions()[0]->data().toInt(), 256);

  // QualityLine=0: the tip is the time alone, the menu as it always was.
  core_.settings.QualityLine = 0;
  w.RefreshDisplay(false);
  EXPECT_EQ(w.Tray().Tip().toStdString(), tip[0]);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  menu = w.BuildContextMenu(true);
  EXPECT_EQ(menu->actions()[0]->data().toInt(), 256);
  unsetenv("XDG_CURRENT_DESKTOP");
  w.DispatchCommand(270);
}

TEST_F(MainWindowTest, TheIdleTimerWakesAtTheClocksSecondsAndRunsKeepTheirTick) {
  MainWindow& w = Window();
  // Past the start-up check: no run is armed meanwhile.
  core_.run.NextHour = 22;
  core_.run.NextMinute = 0;
  core_.run.LastMinute = 0;
  clock_.AdvanceMs(250);  // 10:00:00.250
  ASSERT_TRUE(w.StartWindowTimer(core_.settings.DisplayPeriod));
  EXPECT_TRUE(w.TimerAlignedToSeconds());
  EXPECT_EQ(w.WindowTimer()->interval(), 752);  // 2 ms past the next second
  // Each wake-up aligns the next one, and a run still active (a port being
  // closed) takes the display period again.
  const auto tickAfter = [&](int64_t ms) {
    clock_.AdvanceMs(ms);
    const int second = core_.run.LastSecond;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (core_.run.LastSecond == second && std::chrono::steady_clock::now() < end)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    return core_.run.LastSecond != second;
  };
  ASSERT_TRUE(tickAfter(1000));
  EXPECT_TRUE(w.TimerAlignedToSeconds());
  EXPECT_EQ(w.WindowTimer()->interval(), 752);
  core_.run.RunActive = true;
  ASSERT_TRUE(tickAfter(1000));
  EXPECT_FALSE(w.TimerAlignedToSeconds());
  EXPECT_EQ(w.WindowTimer()->interval(), core_.settings.DisplayPeriod);
  core_.run.RunActive = false;
  ASSERT_TRUE(w.StartWindowTimer(99));
  EXPECT_FALSE(w.TimerAlignedToSeconds());
  EXPECT_EQ(w.WindowTimer()->interval(), 99);
  w.KillWindowTimer();
}

TEST_F(MainWindowTest, TrayAnimationStepsThroughTheFourFrames) {
  MainWindow& w = Window();
  w.Tray().Add();
  std::vector<int> shown;
  for (int i = 0; i < 6; ++i) {
    w.Tray().Update(true, "run");
    shown.push_back(w.Tray().ShownImage());
  }
  EXPECT_EQ(shown, (std::vector<int>{2, 3, 4, 1, 2, 3}));
  w.Tray().Update(false, "rest");
  EXPECT_EQ(w.Tray().ShownImage(), 0);
  // Adding again while the icon exists shows the rest image and the first tip.
  w.Tray().Add();
  EXPECT_EQ(w.Tray().ShownImage(), 0);
  EXPECT_EQ(w.Tray().Tip().toStdString(), "Velmora");
  w.Tray().Remove();
  EXPECT_FALSE(w.Tray().Shown());
}

TEST_F(MainWindowTest, CallsFromOtherThreadsRunOnTheMainThreadLater) {
  MainWindow& w = Window(CompleteSettings("AutoClose=0\n"));
  std::thread other([&w] {
    w.PostCommand(265, 0);
    w.EnableCommand(257, false);
    w.CheckCommand(264, true);
    w.SetTitle("12:00:00 ");
  });
  other.join();
  // Nothing touched the widgets from the other thread.
  EXPECT_EQ(core_.settings.AutoCloseActive, 0);
  EXPECT_TRUE(w.MenuAction(257)->isEnabled());
  EXPECT_FALSE(w.MenuAction(264)->isChecked());
  EXPECT_EQ(w.windowTitle().toStdString(), "Horalta");
  ProcessEvents();
  EXPECT_EQ(core_.settings.AutoCloseActive, 1);
  EXPECT_FALSE(w.MenuAction(257)->isEnabled());
  EXPECT_TRUE(w.MenuAction(264)->isChecked());
  EXPECT_EQ(w.windowTitle().toStdString(), "12:00:00 ");
}

TEST_F(MainWindowTest, AStartWithoutTheRightSaysHowToGetIt) {
  clock_.SetRightAvailable(false);
  testing::internal::CaptureStderr();
  Window();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string box =
      "box: Horalta: You do not have the proper privilege level to change the System Time.";
  ASSERT_NE(err.find(box), std::string::npos) << err;
  // The advice follows: the clock's reason, who may set the clock and how
  // to be allowed.
  const std::string advice = ClockRightAdvice(clock_.FailureReason());
  ASSERT_FALSE(clock_.FailureReason().empty());
  EXPECT_NE(err.find(box + "\n\n" + advice), std::string::npos) << err;
}

TEST_F(MainWindowTest, ABoxAskedForOffTheMainThreadIsShownThereLater) {
  MainWindow& w = Window();
  testing::internal::CaptureStderr();
  int answer = 0;
  std::thread other(
      [&] { answer = w.MessageBox("ZEB", "Line is busy.", BoxIcon::Warning, BoxButtons::YesNo); });
  other.join();
  EXPECT_EQ(answer, IDYES);
  const std::string before = testing::internal::GetCapturedStderr();
  EXPECT_EQ(before.find("box:"), std::string::npos) << before;
  testing::internal::CaptureStderr();
  ProcessEvents();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("box: ZEB: Line is busy.\n"),
            std::string::npos);
}

TEST_F(MainWindowTest, TraceFollowsStatusTextsAndRunEnds) {
  MainWindow& w = Window();
  setenv("HORALTA_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  core_.run.SetStatusText("DIALING");
  w.ShowStatus();
  core_.run.TickMode = 99;
  core_.run.RunResult = 0;
  w.StartWindowTimer(core_.settings.DisplayPeriod);
  core_.run.TickMode = core_.settings.DisplayPeriod;
  w.StartWindowTimer(99);  // arming a run is no end
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("HORALTA_TRACE");
  w.KillWindowTimer();
  EXPECT_NE(err.find("status: DIALING\n"), std::string::npos) << err;
  EXPECT_NE(err.find("run end: clock not changed"), std::string::npos) << err;
  EXPECT_EQ(err.find("run end"), err.rfind("run end")) << err;
}

TEST_F(MainWindowTest, APostedCommandRunsAfterThePoster) {
  MainWindow& w = Window(CompleteSettings("AutoClose=0\n"));
  w.PostCommand(265, 0);
  EXPECT_EQ(core_.settings.AutoCloseActive, 0);
  ProcessEvents();
  EXPECT_EQ(core_.settings.AutoCloseActive, 1);
}

TEST_F(MainWindowTest, TheWindowTimerTakesThePeriodAsked) {
  MainWindow& w = Window();
  ASSERT_TRUE(w.StartWindowTimer(99));
  EXPECT_TRUE(w.WindowTimer()->isActive());
  EXPECT_EQ(w.WindowTimer()->interval(), 99);
  EXPECT_EQ(w.WindowTimer()->timerType(), Qt::PreciseTimer);
  w.KillWindowTimer();
  EXPECT_FALSE(w.WindowTimer()->isActive());
  EXPECT_FALSE(w.StartWindowTimer(0));
}

// A box owned by a dialog open over the window (the TAPI Settings dialog) is
// that dialog's, centred on it; without an owner it is the window's.
TEST_F(MainWindowTest, ABoxBelongsToTheDialogItIsRaisedFor) {
  MainWindow& w = Window();
  w.move(0, 0);
  w.resize(200, 120);
  w.show();
  QDialog dialog(&w);
  dialog.setGeometry(500, 400, 420, 300);
  dialog.show();
  ProcessEvents();
  unsetenv("HORALTA_NONINTERACTIVE");
  QObject guard;
  QWidget* parent = nullptr;
  QPoint centre;
  std::function<void()> answer = [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      parent = box->parentWidget();
      centre = box->frameGeometry().center();
      box->accept();
      return;
    }
    QTimer::singleShot(20, &guard, answer);
  };
  QTimer::singleShot(20, &guard, answer);
  EXPECT_EQ(w.OwnedMessageBox(&dialog, "Warning", "Error on Requested line", BoxIcon::Warning),
            IDOK);
  EXPECT_EQ(parent, &dialog);
  const QPoint off = centre - dialog.frameGeometry().center();
  EXPECT_LT(off.manhattanLength(), 40) << off.x() << "," << off.y();

  parent = nullptr;
  QTimer::singleShot(20, &guard, answer);
  w.OwnedMessageBox(nullptr, "Warning", "Call was shut down.", BoxIcon::Warning);
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  EXPECT_EQ(parent, &w);
}

TEST_F(MainWindowTest, AnUnconfirmedConfigurationClosesTheProgram) {
  MainWindow& w = Window();
  core_.settings.Configured = 0;
  // Someone at the screen leaves the dialog with Cancel.
  unsetenv("HORALTA_NONINTERACTIVE");
  int minTicksWhileOpen = 0;
  QTimer::singleShot(100, [&] {
    minTicksWhileOpen = core_.run.MinTicks;
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  w.DispatchCommand(259);
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  EXPECT_EQ(minTicksWhileOpen, 1000) << "no dialog was open";
  EXPECT_EQ(core_.run.MinTicks, 8);
  ProcessEvents();
  EXPECT_TRUE(w.ShutdownDone());
  EXPECT_TRUE(std::filesystem::exists(SettingsPath()));
}

TEST_F(MainWindowTest, EndOfSessionThenCloseSavesOnce) {
  MainWindow& w = Window(CompleteSettings("AutoClose=0\n"));
  w.DispatchCommand(265);  // changed in memory only
  EXPECT_EQ(ReadFile(SettingsPath()).find("AutoClose=1"), std::string::npos);
  w.EndOfSession();
  EXPECT_TRUE(w.ShutdownDone());
  EXPECT_TRUE(w.TornDown());
  const std::string saved = ReadFile(SettingsPath());
  EXPECT_NE(saved.find("AutoClose=1"), std::string::npos);
  // A second save would bring the file back.
  std::filesystem::remove(SettingsPath());
  w.EndOfSession();
  w.close();
  EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
  // After the tear-down commands do nothing.
  w.DispatchCommand(265);
  EXPECT_EQ(core_.settings.AutoCloseActive, 1);
}

TEST_F(MainWindowTest, ClosingSavesTheSettingsAndThePlacement) {
  MainWindow& w = Window(CompleteSettings("NoTitle=0\n"));
  w.setGeometry(QRect(120, 80, 300, 140));
  w.DispatchCommand(263);
  w.close();
  EXPECT_TRUE(w.ShutdownDone());
  const std::string saved = ReadFile(SettingsPath());
  EXPECT_NE(saved.find("NoTitle=1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Position=120,80,420,220,"), std::string::npos) << saved;
}

TEST(MmValues, FollowTheTimerCapabilities) {
  struct Case {
    int periodMin, periodMax;
    int resolution, correction, sync, minTicks;
  } cases[] = {
      {1, 1000000, 1, 5, 10, 177},  // the common case
      {0, 1000000, 1, 5, 10, 177},  // at least 1
      {3, 1000000, 3, 6, 12, 148}, {10, 1000000, 10, 20, 40, 44},
      {16, 8, 8, 16, 32, 55},  // never more than the maximum
  };
  for (const Case& c : cases) {
    const MmValues v = ComputeMmValues({c.periodMin, c.periodMax});
    SCOPED_TRACE(c.periodMin);
    EXPECT_EQ(v.MmResolution, c.resolution);
    EXPECT_EQ(v.MmCorrectionPeriod, c.correction);
    EXPECT_EQ(v.MmSyncPeriod, c.sync);
    EXPECT_EQ(v.MmMinTicks, c.minTicks);
  }
}

}  // namespace
}  // namespace horalta::test
