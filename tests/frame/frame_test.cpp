// The title-hidden frame and "Always on the top" under a real window
// manager: the window is mapped and stays where it was, whatever is
// switched and whenever.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <QToolTip>
#include <QXYSeries>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/dialog_template.h"
#include "app/drift_window.h"
#include "app/window_fixture.h"
#include "frame/window_manager.h"
#include "support/drift_seed.h"
#include "support/test_env.h"

namespace horalta::test {
namespace {

using std::chrono::seconds;

class FrameTest : public WindowTest {
 protected:
  void SetUp() override { HORALTA_NEEDS_WINDOW_MANAGER(); }

  // The window made as the program makes it; stored by default at (50,44),
  // 400 x 200.
  MainWindow& Window(const std::string& extra, const std::string& position = "50,44,450,244") {
    std::string settings = CompleteSettings(extra);
    const std::string stored = "Position=50,44,450,244";
    settings.replace(settings.find(stored), stored.size(), "Position=" + position);
    return WindowTest::Window(settings);
  }
  XWindowState X() { return QueryXWindow(window_->winId()); }
  // Waits for the window manager to have done what it does with the window.
  XWindowState Settled(const std::function<bool(const XWindowState&)>& done) {
    XWindowState s;
    WaitWithEvents(
        [&] {
          s = X();
          return done(s);
        },
        seconds(10));
    // A little longer, for a move or unmap that follows.
    WaitWithEvents([] { return false; }, std::chrono::milliseconds(500));
    return X();
  }
};

TEST_F(FrameTest, AStartWithTheTitleHiddenShowsTheBareWindowWhereItWasLeft) {
  Window("NoTitle=1\n");
  const XWindowState s = Settled([](const XWindowState& x) { return x.viewable; });
  EXPECT_TRUE(s.viewable) << "the window was never mapped";
  EXPECT_EQ(s.frameTop, 0) << "no title bar";
  EXPECT_EQ(s.x, 50);
  EXPECT_EQ(s.y, 44);
}

TEST_F(FrameTest, AStartOnTopWithTheTitleShownIsAboveAndFramed) {
  Window("NoTitle=0\nTopMost=1\n");
  const XWindowState s =
      Settled([](const XWindowState& x) { return x.viewable && x.frameTop > 0; });
  EXPECT_TRUE(s.viewable);
  EXPECT_TRUE(s.above);
  EXPECT_GT(s.frameTop, 0);
}

TEST_F(FrameTest, OnTopWithTheTitleHiddenKeepsThePlaceAndShowingTheTitleKeepsItOnScreen) {
  MainWindow& w = Window("NoTitle=1\nTopMost=0\n");
  XWindowState s = Settled([](const XWindowState& x) { return x.viewable; });
  ASSERT_TRUE(s.viewable);
  const int x0 = s.x, y0 = s.y;

  w.DispatchCommand(kCmdTopMost);
  s = Settled([](const XWindowState& x) { return x.above; });
  EXPECT_TRUE(s.viewable);
  EXPECT_TRUE(s.above);
  EXPECT_EQ(s.x, x0) << "the stacking changed the place";
  EXPECT_EQ(s.y, y0);

  w.DispatchCommand(kCmdTitle);
  s = Settled([](const XWindowState& x) { return x.frameTop > 0; });
  EXPECT_TRUE(s.viewable);
  EXPECT_TRUE(s.above) << "the window stays on top";
  ASSERT_GT(s.frameTop, 0) << "the title bar is back";
  EXPECT_GE(s.y - s.frameTop, 0) << "the title bar is above the screen";
  EXPECT_GE(s.x - s.frameLeft, 0);

  // And off again: still mapped, still there, no longer above.
  w.DispatchCommand(kCmdTopMost);
  w.DispatchCommand(kCmdTitle);
  s = Settled([](const XWindowState& x) { return !x.above && x.frameTop == 0; });
  EXPECT_TRUE(s.viewable);
  EXPECT_FALSE(s.above);
  EXPECT_EQ(s.x, x0);
  EXPECT_EQ(s.y, y0);
}

// The centre of what the X server shows of a window, frame and all.
QPoint CentreOf(const XWindowState& s) {
  return QPoint(s.x - std::max(s.frameLeft, 0) +
                    (s.width + std::max(s.frameLeft, 0) + std::max(s.frameRight, 0)) / 2,
                s.y - std::max(s.frameTop, 0) +
                    (s.height + std::max(s.frameTop, 0) + std::max(s.frameBottom, 0)) / 2);
}

// Over the window that opened it, give or take a frame.
void ExpectCentredOn(const XWindowState& dialog, const XWindowState& owner) {
  const QPoint d = CentreOf(dialog) - CentreOf(owner);
  EXPECT_LE(std::abs(d.x()), 30) << "dialog centre x " << CentreOf(dialog).x() << ", owner's "
                                 << CentreOf(owner).x();
  EXPECT_LE(std::abs(d.y()), 30) << "dialog centre y " << CentreOf(dialog).y() << ", owner's "
                                 << CentreOf(owner).y();
}

TEST_F(FrameTest, ShowingTheTitleOfABareWindowAtTheScreensCornerKeepsTheTitleOnScreen) {
  MainWindow& w = Window("NoTitle=1\n", "0,0,400,200");
  XWindowState s = Settled([](const XWindowState& x) { return x.viewable; });
  ASSERT_TRUE(s.viewable);
  ASSERT_EQ(s.y, 0);
  w.DispatchCommand(kCmdTitle);
  s = Settled([](const XWindowState& x) { return x.frameTop > 0 && x.y >= x.frameTop; });
  ASSERT_GT(s.frameTop, 0);
  EXPECT_GE(s.y - s.frameTop, 0) << "the title bar is above the screen";
  EXPECT_GE(s.x - s.frameLeft, 0);
  EXPECT_TRUE(s.viewable);
}

TEST_F(FrameTest, TheFontDialogOpensOverTheMainWindow) {
  MainWindow& w = Window("NoTitle=0\n", "400,250,800,450");
  ASSERT_TRUE(Settled([](const XWindowState& x) { return x.viewable && x.frameTop > 0; }).viewable);
  bool seen = false;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    WaitWithEvents([&] { return QueryXWindow(dialog->winId()).viewable; }, seconds(10));
    WaitWithEvents([] { return false; }, std::chrono::milliseconds(500));
    ExpectCentredOn(QueryXWindow(dialog->winId()), X());
    seen = true;
    dialog->close();
  });
  unsetenv("HORALTA_NONINTERACTIVE");
  w.DispatchCommand(kCmdFont);
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  EXPECT_TRUE(seen);
}

TEST_F(FrameTest, SelectYourPcOpensOverTheConfigurationDialog) {
  MainWindow& w = Window("NoTitle=0\n", "40,40,440,240");
  ASSERT_TRUE(Settled([](const XWindowState& x) { return x.viewable && x.frameTop > 0; }).viewable);
  core_.settings.Machine = 0;  // no kind of PC chosen: OK asks for one
  QObject guard;
  bool seen = false;
  QWidget* config = nullptr;
  std::function<void()> step = [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      WaitWithEvents([&] { return QueryXWindow(box->winId()).viewable; }, seconds(10));
      WaitWithEvents([] { return false; }, std::chrono::milliseconds(500));
      EXPECT_EQ(box->text(), QStringLiteral("Select your PC."));
      ASSERT_NE(config, nullptr);
      ExpectCentredOn(QueryXWindow(box->winId()), QueryXWindow(config->winId()));
      seen = true;
      box->accept();
      // Then the dialog is left without a choice.
      QTimer::singleShot(0, &guard, [&] {
        if (auto* cancel = qobject_cast<QAbstractButton*>(FindControl(config, 2))) cancel->click();
      });
      return;
    }
    if (modal && !config) {
      config = modal;
      WaitWithEvents([&] { return QueryXWindow(config->winId()).viewable; }, seconds(10));
      QTimer::singleShot(50, &guard, step);  // the box that OK brings
      if (auto* ok = qobject_cast<QAbstractButton*>(FindControl(config, 1))) ok->click();
      return;
    }
    QTimer::singleShot(50, &guard, step);
  };
  QTimer::singleShot(50, &guard, step);
  unsetenv("HORALTA_NONINTERACTIVE");
  w.DispatchCommand(kCmdConfiguration);
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  EXPECT_TRUE(seen);
}

TEST_F(FrameTest, TheDriftViewReadsThePointUnderTheRestingPointer) {
  if (FindProgram("xdotool").empty()) GTEST_SKIP() << "the pointer is moved with xdotool";
  DriftSeedPlan plan;
  plan.days = 60;
  plan.startUtcMs = clock_.NowNs() / 1000000 - 60LL * 86400000 - 3600000;
  WriteDriftSeed(SeedDrift(plan), dir_);
  MainWindow& w = Window("NoTitle=0\n");
  ASSERT_TRUE(Settled([](const XWindowState& x) { return x.viewable; }).viewable);
  DriftWindow* drift = ShowDriftWindow(core_, &w);
  ASSERT_NE(drift, nullptr);
  ASSERT_TRUE(WaitWithEvents([&] { return QueryXWindow(drift->winId()).viewable; }, seconds(10)));
  WaitWithEvents([] { return false; }, std::chrono::milliseconds(500));
  drift->activateWindow();

  // The last call's point, where the screen shows it.
  QXYSeries* measured = nullptr;
  for (QAbstractSeries* series : drift->Chart()->series())
    if (series->name() == QLatin1String("Measured error"))
      measured = static_cast<QXYSeries*>(series);
  ASSERT_NE(measured, nullptr);
  ASSERT_GT(measured->count(), 0);
  const int last = measured->count() - 1;
  DriftChartView* view = drift->View();
  const QPointF inScene = drift->Chart()->mapToPosition(measured->at(last), measured);
  const QPoint onScreen = view->viewport()->mapToGlobal(view->mapFromScene(inScene));
  // Up to the point from beside it, as a hand does; then at rest.
  auto move = [](QPoint p) {
    RunOnDisplay("xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()));
  };
  move(onScreen + QPoint(-40, -40));
  WaitWithEvents([] { return false; }, std::chrono::milliseconds(300));
  move(onScreen + QPoint(-1, 0));
  WaitWithEvents([] { return false; }, std::chrono::milliseconds(100));
  move(onScreen);
  // A second and a half at rest: past the moment the view's own tooltip
  // handling asks what lies under the pointer.
  WaitWithEvents([] { return false; }, std::chrono::milliseconds(1500));
  WaitWithEvents([] { return QToolTip::isVisible(); }, seconds(5));
  EXPECT_TRUE(QToolTip::isVisible()) << "no reading shown after a rest";
  EXPECT_EQ(QToolTip::text().toStdString(), drift->HoverText(measured, last).toStdString());
  drift->close();
}

}  // namespace
}  // namespace horalta::test
