// The drift view from the menu: the seeded year's points in its chart,
// hover texts, the wheel's zoom, the span, and an empty log.
#include "app/drift_window.h"

#include <QAbstractButton>
#include <QAbstractSeries>
#include <QAccessible>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QKeyEvent>
#include <QLabel>
#include <QScatterSeries>
#include <QTextBrowser>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>
#include <cstdlib>

#include "app/help_window.h"
#include "support/drift_seed.h"
#include "window_fixture.h"

namespace horalta::test {
namespace {

class DriftWindowTest : public WindowTest {
 protected:
  DriftSeed Seed() {
    DriftSeedPlan plan;
    // Within the view's year, up to an hour ago.
    plan.days = 364;
    plan.startUtcMs = clock_.NowNs() / 1000000 - 364LL * 86400000 - 3600000;
    DriftSeed seed = SeedDrift(plan);
    WriteDriftSeed(seed, dir_);
    return seed;
  }
  QXYSeries* Series(DriftWindow& d, const char* name) {
    for (QAbstractSeries* s : d.Chart()->series())
      if (s->name() == QLatin1String(name)) return static_cast<QXYSeries*>(s);
    return nullptr;
  }
  // The time axis's range, in ms.
  static qint64 Width(DriftWindow& d) {
    return d.TimeAxis()->max().toMSecsSinceEpoch() - d.TimeAxis()->min().toMSecsSinceEpoch();
  }
  ZoneScope zone_{"Europe/Berlin"};
};

TEST_F(DriftWindowTest, TheMenuOpensTheSeededYear) {
  const DriftSeed seed = Seed();
  MainWindow& w = Window(CompleteSettings("Country=3\n"));
  ASSERT_NE(w.MenuAction(272), nullptr);
  w.MenuAction(272)->trigger();
  ProcessEvents();
  DriftWindow* d = FindDriftWindow();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowTitle().toStdString(), "Horalta - Drift");
  // A screen reader names each control it can act on as it reads.
  for (QWidget* c : d->findChildren<QWidget*>()) {
    if (!qobject_cast<QAbstractButton*>(c) && !qobject_cast<QComboBox*>(c)) continue;
    if (!c->isVisibleTo(d)) continue;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c);
    const QString accessible = iface ? iface->text(QAccessible::Name) : QString();
    EXPECT_FALSE(accessible.trimmed().isEmpty() || accessible.contains(QLatin1Char('&')))
        << c->metaObject()->className() << " \"" << accessible.toStdString() << "\"";
  }

  QXYSeries* measured = Series(*d, "Measured error");
  QXYSeries* corrections = Series(*d, "Correction");
  QXYSeries* residual = Series(*d, "Residual");
  ASSERT_TRUE(measured && corrections && residual);
  EXPECT_EQ(size_t(measured->count()), seed.calls.size());
  EXPECT_EQ(residual->count(), measured->count());
  EXPECT_EQ(corrections->count(), seed.corrections);
  ASSERT_NE(Series(*d, "Predicted error"), nullptr);
  ASSERT_NE(Series(*d, "Drift rate"), nullptr);
  // A year of a clock kept within a second: the error axis in ms.
  EXPECT_TRUE(d->ErrorAxis()->titleText().contains("(ms"))
      << d->ErrorAxis()->titleText().toStdString();
  EXPECT_TRUE(d->Summary().contains("ppm")) << d->Summary().toStdString();
  EXPECT_EQ(d->findChild<QLabel*>("driftSummary")->text(), d->Summary());

  // The last call's point reads what the call found.
  const QString hover = d->HoverText(measured, measured->count() - 1);
  char found[32];
  std::snprintf(found, sizeof found, "%+d ms", seed.calls.back().foundCs * 10);
  EXPECT_TRUE(hover.startsWith("Synchronization, ")) << hover.toStdString();
  EXPECT_TRUE(hover.contains(QStringLiteral("Measured error: ") + QString::fromLatin1(found)))
      << hover.toStdString() << " " << found;
  EXPECT_TRUE(d->HoverText(corrections, 0).contains("Step: "))
      << d->HoverText(corrections, 0).toStdString();
  // Hovering the point shows that text.
  emit measured->hovered(measured->at(measured->count() - 1), true);
  EXPECT_EQ(QToolTip::text(), hover);
  emit measured->hovered(measured->at(measured->count() - 1), false);

  if (const char* dir = std::getenv("HORALTA_SCREENSHOT_DIR")) {
    d->resize(900, 560);
    ProcessEvents();
    d->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/drift-view.png"));
  }

  // The wheel zooms the time axis about the pointer; the span resets it.
  const qint64 before = Width(*d);
  QWidget* viewport = d->View()->viewport();
  const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
  QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  const qint64 after = Width(*d);
  EXPECT_NEAR(double(after) / double(before), 0.512, 0.01);
  d->ChooseSpan(0);  // 4 weeks
  EXPECT_EQ(Width(*d), 28LL * 86400000);
  if (const char* dir = std::getenv("HORALTA_SCREENSHOT_DIR")) {
    ProcessEvents();
    d->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/drift-view-4-weeks.png"));
  }
  EXPECT_LT(Series(*d, "Measured error")->count(), 16);

  // Chosen again, the window comes forward: one window.
  w.DispatchCommand(272);
  ProcessEvents();
  int windows = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (qobject_cast<DriftWindow*>(top)) ++windows;
  EXPECT_EQ(windows, 1);
}

TEST_F(DriftWindowTest, AnEmptyLogOpensAnEmptyChartThatSaysSo) {
  MainWindow& w = Window();
  w.DispatchCommand(272);
  ProcessEvents();
  DriftWindow* d = FindDriftWindow();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->Data().points.empty());
  EXPECT_TRUE(d->Summary().startsWith("No synchronization")) << d->Summary().toStdString();
  EXPECT_EQ(Series(*d, "Measured error")->count(), 0);
  // F1 opens its help page.
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(d, &f1);
  HelpWindow* help = FindHelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->Browser()->source().toLocalFile().endsWith("/drift-view.html"));
  // Zooming an empty chart stays within its span.
  d->View()->ZoomAbout(40, 0);
  EXPECT_GE(Width(*d), 3600000);
}

}  // namespace
}  // namespace horalta::test
