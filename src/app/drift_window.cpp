/*
 * Draws the drift data as a chart with one time axis, an error axis and a rate axis, above a
 * summary in words. Reload reads the sources for the chosen span into data_; Redraw builds a new
 * chart from it and ends in ShowTimeRange, which sets the time axis and fits the other two to the
 * points in sight. A wheel zoom takes the same last step: the view only emits the range it wants,
 * and the window limits it. pointsOf_ leads from a marker back to data_.points, so the two must be
 * renewed together. Instants are nanoseconds in the data and milliseconds on the chart.
 */
#include "app/drift_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPushButton>
#include <QScatterSeries>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/command_hooks.h"
#include "sync/core.h"
#include "sync/run_history.h"

namespace horalta {

namespace {

constexpr int64_t kNsPerMsI = 1000000;
constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kMinRangeMs = 3600000;  // the closest zoom: an hour across
constexpr char kHelpPage[] = "drift-view.html";

// The names pair by position with kSpanDays, so both lists must change together.
const char* const kSpanNames[] = {"4 weeks", "3 months", "6 months", "1 year", "Whole log"};

qint64 MsOf(int64_t ns) { return qint64(ns / kNsPerMsI); }

QString Signed(double v, int decimals) {
  // A value that would round to zero is made zero first, so that no "-0.00" appears: -0.004 at two
  // decimals is below 0.005 and reads "+0.00".
  if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;
  return (v >= 0 ? QStringLiteral("+") : QString()) + QLocale().toString(v, 'f', decimals);
}

// Seconds as the log gives them, to the centisecond: in ms below a second.
QString SecondsText(double s) {
  if (std::fabs(s) < 1.0) return Signed(s * 1000, 0) + QStringLiteral(" ms");
  return Signed(s, 2) + QStringLiteral(" s");
}

QString PpmText(double ppm) { return Signed(ppm, 2) + QStringLiteral(" ppm"); }

QString LocalTimeText(int64_t utcNs, QLocale::FormatType format) {
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(MsOf(utcNs)), format);
}

// The span's first instant: days back from now, or the log's first point.
int64_t SpanStart(int days, int64_t nowNs) {
  // The lowest value stands for no lower bound. Reload tests for the same value and replaces it
  // once the points are known.
  if (days == 0) return std::numeric_limits<int64_t>::min();
  return nowNs - int64_t(days) * kMsPerDay * kNsPerMsI;
}

}  // namespace

void DriftChartView::SetHoverText(const QString& text) {
  // The text is kept as well as shown, because the tooltip event that comes when the pointer rests
  // has to show it again.
  hoverText_ = text;
  if (text.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(QCursor::pos(), text, this);
  }
}

bool DriftChartView::viewportEvent(QEvent* event) {
  // The scene answers a pointer at rest with the tooltip of the item under
  // it, and no chart item has one: it would hide the reading at once. The
  // reading is the tooltip here.
  if (event->type() == QEvent::ToolTip) {
    if (hoverText_.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), hoverText_, this);
    }
    // Returning true ends the handling here, so the event does not reach the scene.
    return true;
  }
  return QChartView::viewportEvent(event);
}

void DriftChartView::ZoomAbout(double steps, double atX) {
  // There is no time axis before the first Redraw, and then there is nothing to zoom.
  auto* axis = qobject_cast<QDateTimeAxis*>(chart()->axes(Qt::Horizontal).value(0));
  if (!axis) return;
  const double from = double(axis->min().toMSecsSinceEpoch());
  const double to = double(axis->max().toMSecsSinceEpoch());
  // The pointer may be beside the plot area; the clamp then zooms about the nearer end.
  const double x = std::clamp(atX, from, to);
  // Each notch inwards leaves 0.8 of the range, and the instant under the pointer keeps its place.
  // With a range of 0 to 100 and the pointer at 25, one notch gives 5 to 85, where 25 is still a
  // quarter of the way along. Negative steps widen the range by the same rule.
  const double f = std::pow(0.8, steps);
  emit zoomed(qint64(x - (x - from) * f), qint64(x + (to - x) * f));
}

void DriftChartView::wheelEvent(QWheelEvent* event) {
  // An ordinary wheel notch is 120 units. Finer devices send less, which gives fractional steps
  // that the power in ZoomAbout takes as they are.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return QChartView::wheelEvent(event);
  const QPointF scene = mapToScene(event->position().toPoint());
  // Only x is used. It does not depend on which series the chart maps by, since they all share the
  // time axis.
  const QPointF value = chart()->mapToValue(chart()->mapFromScene(scene));
  ZoomAbout(steps, value.x());
  event->accept();
}

DriftWindow::DriftWindow(Core& core, QWidget* parent)
    : QWidget(parent, Qt::Window),
      core_(core),
      span_(new QComboBox(this)),
      summary_(new QLabel(this)),
      view_(new DriftChartView(this)) {
  setObjectName(QStringLiteral("driftWindow"));
  setWindowTitle(QStringLiteral("Horalta - Drift"));
  setAttribute(Qt::WA_DeleteOnClose);
  for (const char* name : kSpanNames) span_->addItem(QString::fromLatin1(name));
  // The year is chosen before the signal is connected below, so nothing is read yet. The
  // constructor leaves the chart empty until someone calls Reload.
  span_->setCurrentIndex(3);
  auto* spanLabel = new QLabel(QStringLiteral("&Span:"), this);
  spanLabel->setBuddy(span_);
  auto* reload = new QPushButton(QStringLiteral("&Reload"), this);
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  summary_->setObjectName(QStringLiteral("driftSummary"));
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setFocusPolicy(Qt::StrongFocus);

  auto* top = new QHBoxLayout;
  top->addWidget(spanLabel);
  top->addWidget(span_);
  top->addWidget(reload);
  top->addStretch();
  top->addWidget(help);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(view_, 1);
  layout->addWidget(summary_);

  connect(span_, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
  connect(reload, &QPushButton::clicked, this, [this] { Reload(); });
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpPage(this, kHelpPage); });
  connect(view_, &DriftChartView::zoomed, this, &DriftWindow::ShowTimeRange);
  resize(860, 540);
}

void DriftWindow::ChooseSpan(int index) {
  // The combo box sends no signal when its index stays the same, so that case has to reload by
  // itself.
  if (span_->currentIndex() == index) {
    Reload();
  } else {
    span_->setCurrentIndex(index);  // reloads
  }
}

void DriftWindow::Reload() {
  toNs_ = core_.clock ? core_.clock->NowNs() : 0;
  // The index is -1 when the combo box has no current entry; the first span is taken then.
  fromNs_ = SpanStart(kSpanDays[std::max(span_->currentIndex(), 0)], toNs_);
  data_ = BuildDriftData(ReadDriftSources(core_), fromNs_, toNs_);
  // The whole log starts at its first point (or a day back without one).
  if (fromNs_ == std::numeric_limits<int64_t>::min()) {
    // This has to follow BuildDriftData, which is given the open lower bound and supplies the
    // points. Starting a day back and taking the minimum means that a log begun three hours ago
    // still shows a whole day, while an older one starts at its first point.
    fromNs_ = toNs_ - kMsPerDay * kNsPerMsI;
    for (const DriftPoint& p : data_.points) fromNs_ = std::min(fromNs_, p.utcNs);
  }
  Redraw();
}

// Creates a scatter series in the current chart and connects its hovering to the view's tooltip.
// The chart owns the series, and the caller still has to fill it and attach its axes.
QXYSeries* DriftWindow::AddScatter(const QString& name, int shape, const QColor& color,
                                   qreal size) {
  auto* s = new QScatterSeries;
  s->setName(name);
  s->setMarkerShape(QScatterSeries::MarkerShape(shape));
  s->setMarkerSize(size);
  s->setColor(color);
  s->setBorderColor(color.darker(130));
  Chart()->addSeries(s);
  connect(s, &QXYSeries::hovered, this, [this, s](const QPointF& at, bool state) {
    if (!state) {
      view_->SetHoverText(QString());
      return;
    }
    const QList<QPointF> points = s->points();
    // The signal carries the point's coordinates and not its index, so the index is searched for.
    // Where markers coincide, the first one's text is shown.
    const auto it = std::find(points.begin(), points.end(), at);
    if (it != points.end()) view_->SetHoverText(HoverText(s, int(it - points.begin())));
  });
  return s;
}

void DriftWindow::Redraw() {
  QChart* chart = new QChart;
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart->legend()->setAlignment(Qt::AlignTop);
  // The view gives up the chart it held without deleting it.
  QChart* old = view_->chart();
  view_->setChart(chart);
  // The old chart takes its series and axes with it. The keys in pointsOf_ and the three axis
  // pointers are stale from here on, so the map is emptied at once and the axes are replaced
  // before anything reads them.
  delete old;
  pointsOf_.clear();

  // The error axis in ms when the errors stay under a second.
  double largest = 0;
  for (const DriftPoint& p : data_.points)
    for (const std::optional<double>& v : {p.measuredS, p.residualS, p.correctionS, p.predictedS})
      if (v) largest = std::max(largest, std::fabs(*v));
  // Plotted errors are seconds divided by unit_: with a largest error of 0.35 s the unit is 0.001
  // and the point stands at 350. Data without any error value gets milliseconds.
  unit_ = largest < 1.0 ? 0.001 : 1.0;
  unitName_ = largest < 1.0 ? QStringLiteral("ms") : QStringLiteral("s");

  timeAxis_ = new QDateTimeAxis;
  timeAxis_->setTitleText(QStringLiteral("Local time"));
  errorAxis_ = new QValueAxis;
  errorAxis_->setTitleText(QStringLiteral("Clock error (%1, + behind)").arg(unitName_));
  errorAxis_->setLabelFormat(unit_ == 1.0 ? QStringLiteral("%.2f") : QStringLiteral("%.0f"));
  rateAxis_ = new QValueAxis;
  rateAxis_->setTitleText(QStringLiteral("Drift (ppm, + loses)"));
  rateAxis_->setLabelFormat(QStringLiteral("%.1f"));
  chart->addAxis(timeAxis_, Qt::AlignBottom);
  chart->addAxis(errorAxis_, Qt::AlignLeft);
  chart->addAxis(rateAxis_, Qt::AlignRight);
  // A series can be attached only when it and the axis are already in the chart, hence addAxis
  // above and addSeries before each call.
  auto attach = [&](QXYSeries* s, QValueAxis* y) {
    s->attachAxis(timeAxis_);
    s->attachAxis(y);
  };

  // The predicted error, one line per run without a gap, under one legend entry.
  const QColor predictedColor(0x74, 0xa6, 0xd9);
  for (size_t r = 0; r < data_.predicted.size(); ++r) {
    auto* line = new QLineSeries;
    line->setName(QStringLiteral("Predicted error"));
    line->setPen(QPen(predictedColor, 1.0));
    for (const DriftLinePoint& p : data_.predicted[r])
      line->append(double(MsOf(p.utcNs)), p.errorS / unit_);
    chart->addSeries(line);
    attach(line, errorAxis_);
    // Each line brings its own legend marker; those after the first are hidden.
    if (r > 0) chart->legend()->markers(line).value(0)->setVisible(false);
  }

  // The rate in force, as steps.
  auto* rate = new QLineSeries;
  rate->setName(QStringLiteral("Drift rate"));
  rate->setPen(QPen(QColor(0x86, 0x8e, 0x96), 1.5, Qt::DashLine));
  // The rate last drawn. A point adds to the line only when its rate differs: the old rate is
  // carried to that instant, then the new one starts there. Rates of 2, 2 and 3 at t1, t2 and t3
  // give (t1, 2), (t3, 2), (t3, 3), and the line after the loop carries 3 on to the end of the
  // span.
  std::optional<double> held;
  for (const DriftPoint& p : data_.points) {
    // Two absent rates compare equal, so points before the first estimate add nothing.
    if (p.driftPpm == held) continue;
    const double x = double(MsOf(p.utcNs));
    if (held) rate->append(x, *held);
    if (p.driftPpm) rate->append(x, *p.driftPpm);
    held = p.driftPpm;
  }
  if (held) rate->append(double(MsOf(toNs_)), *held);
  chart->addSeries(rate);
  attach(rate, rateAxis_);

  QXYSeries* corrections =
      AddScatter(QStringLiteral("Correction"), QScatterSeries::MarkerShapeTriangle,
                 QColor(0x2b, 0x8a, 0x3e, 150), 7);
  QXYSeries* measured = AddScatter(QStringLiteral("Measured error"),
                                   QScatterSeries::MarkerShapeCircle, QColor(0x1f, 0x4e, 0x9a), 9);
  QXYSeries* residual = AddScatter(QStringLiteral("Residual"), QScatterSeries::MarkerShapeRectangle,
                                   QColor(0xe8, 0x59, 0x0c), 7);
  for (size_t i = 0; i < data_.points.size(); ++i) {
    const DriftPoint& p = data_.points[i];
    const double x = double(MsOf(p.utcNs));
    // The marker and its index are appended together, so the n-th entry of pointsOf_[s] belongs to
    // the n-th marker of s. HoverText relies on this. One data point can have a marker in several
    // series.
    auto add = [&](QXYSeries* s, const std::optional<double>& v) {
      if (!v) return;
      s->append(x, *v / unit_);
      pointsOf_[s].push_back(i);
    };
    add(corrections, p.correctionS);
    add(measured, p.measuredS);
    add(residual, p.residualS);
  }
  for (QXYSeries* s : {corrections, measured, residual}) attach(s, errorAxis_);

  // The series must be filled and attached by now, since fitting the axes reads their points and
  // tells the rate by its axis.
  ShowTimeRange(MsOf(fromNs_), MsOf(toNs_));
  summary_->setText(Summary());
}

void DriftWindow::ShowTimeRange(qint64 fromMs, qint64 toMs) {
  const qint64 first = MsOf(fromNs_), last = MsOf(toNs_);
  // A range can only lie within the span that was loaded; zooming out further stops at its ends.
  fromMs = std::max(fromMs, first);
  toMs = std::min(toMs, last);
  // A range that is too narrow is widened about its middle: 10:00 to 10:20 becomes 9:40 to 10:40
  // when the span has room on both sides.
  if (toMs - fromMs < kMinRangeMs) {
    const qint64 middle = (fromMs + toMs) / 2;
    fromMs = std::max(first, middle - kMinRangeMs / 2);
    toMs = std::min(last, fromMs + kMinRangeMs);
  }
  // An empty span would leave nothing to divide the axis by, so the range is at least a
  // millisecond long.
  if (toMs <= fromMs) toMs = fromMs + 1;
  timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
  FollowTimeAxis(fromMs, toMs);
  FitErrorAxis(fromMs, toMs);
}

void DriftWindow::FollowTimeAxis(qint64 fromMs, qint64 toMs) {
  // Dates for weeks and more, the time of day as well when zoomed closer.
  const QLocale locale;
  QString format = locale.dateFormat(QLocale::ShortFormat);
  // Seven ticks cut the range into six steps. Below four days a step is shorter than 16 hours, so
  // neighbouring ticks can fall on the same date.
  if (toMs - fromMs < 4 * kMsPerDay)
    format += QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
  timeAxis_->setFormat(format);
  timeAxis_->setTickCount(7);
}

void DriftWindow::FitErrorAxis(qint64 fromMs, qint64 toMs) {
  // The error limits start at zero and only grow outwards, which keeps the zero line in sight.
  double low = 0, high = 0, rateLow = 0, rateHigh = 0;
  bool anyRate = false;
  for (QAbstractSeries* a : Chart()->series()) {
    // The cast holds because Redraw adds only line and scatter series, both of them QXYSeries.
    // Another kind of series would need a check here.
    auto* s = static_cast<QXYSeries*>(a);
    const bool isRate = s->attachedAxes().contains(rateAxis_);
    for (const QPointF& p : s->points()) {
      if (p.x() < double(fromMs) || p.x() > double(toMs)) continue;
      if (isRate) {
        // The first rate in sight sets both limits, and later ones widen them.
        rateLow = anyRate ? std::min(rateLow, p.y()) : p.y();
        rateHigh = anyRate ? std::max(rateHigh, p.y()) : p.y();
        anyRate = true;
      } else {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
      }
    }
  }
  // The margin is 8 % of the height with a floor for flat data. In ms, errors from -50 to 350 get
  // 32 on each side, so -82 to 382, which applyNiceNumbers then rounds to even ticks.
  const double pad = std::max((high - low) * 0.08, unit_ == 1.0 ? 0.05 : 10.0);
  errorAxis_->setRange(low - pad, high + pad);
  errorAxis_->applyNiceNumbers();
  // The rate's axis keeps zero in sight, so that its size reads true.
  if (!anyRate) rateLow = rateHigh = 0;
  rateLow = std::min(rateLow, 0.0);
  rateHigh = std::max(rateHigh, 0.0);
  const double ratePad = std::max((rateHigh - rateLow) * 0.08, 0.5);
  rateAxis_->setRange(rateLow - ratePad, rateHigh + ratePad);
  rateAxis_->applyNiceNumbers();
}

QString DriftWindow::Summary() const {
  int calls = 0, corrections = 0;
  // Any event other than a synchronization counts as a correction.
  for (const DriftPoint& p : data_.points)
    (p.event == DriftEvent::Synchronization ? calls : corrections)++;
  QString text;
  if (data_.points.empty()) {
    text = QStringLiteral("No synchronization or correction in the log for this span.");
  } else {
    text =
        QStringLiteral("%1 synchronizations and %2 corrections shown.").arg(calls).arg(corrections);
  }
  if (data_.driftPpmNow) {
    const double ppm = *data_.driftPpmNow;
    // One ppm is 0.0864 s a day, so 5 ppm make 0.432 s, written "+432 ms". The sign is cut off
    // because "loses" or "gains" already tells the direction.
    text += QStringLiteral(" Drift now: %1 (the clock %2 %3 a day).")
                .arg(PpmText(ppm), ppm >= 0 ? QStringLiteral("loses") : QStringLiteral("gains"),
                     SecondsText(std::fabs(ppm) * 86400e-6).mid(1));
  } else {
    text += QStringLiteral(" No drift estimate yet.");
  }
  if (data_.failedRuns > 0)
    text += QStringLiteral(" %1 runs of the log without a change to the clock left out.")
                .arg(data_.failedRuns);
  if (data_.chronyFeeds > 0)
    text += QStringLiteral(" %1 calls of the log fed to chronyd left out.").arg(data_.chronyFeeds);
  if (data_.damagedLines > 0)
    text += QStringLiteral(" %1 lines of the log unreadable.").arg(data_.damagedLines);
  if (data_.fittedStart)
    text += QStringLiteral(
        " The log begins after the drift history did: the rate of its first synchronization is "
        "fitted to its corrections and the history, and what came before it is not known.");
  return text;
}

QString DriftWindow::HoverText(const QXYSeries* series, int index) const {
  const auto it = pointsOf_.find(series);
  // An unknown series or index gives an empty text, which SetHoverText takes as a request to hide
  // the tooltip.
  if (it == pointsOf_.end() || index < 0 || size_t(index) >= it->second.size()) return {};
  const DriftPoint& p = data_.points[it->second[size_t(index)]];
  const bool sync = p.event == DriftEvent::Synchronization;
  QStringList lines;
  lines << (sync ? QStringLiteral("Synchronization, ") : QStringLiteral("Correction, ")) +
               LocalTimeText(p.utcNs, QLocale::LongFormat);
  if (p.measuredS) lines << QStringLiteral("Measured error: ") + SecondsText(*p.measuredS);
  if (p.correctionS) lines << QStringLiteral("Step: ") + SecondsText(*p.correctionS);
  if (p.predictedS) lines << QStringLiteral("Predicted error: ") + SecondsText(*p.predictedS);
  if (p.residualS) lines << QStringLiteral("Residual: ") + SecondsText(*p.residualS);
  // A call without a measured error shows the figure from the log instead.
  if (sync && !p.measuredS) lines << QStringLiteral("Logged: ") + SecondsText(p.loggedS);
  if (p.driftPpm) lines << QStringLiteral("Drift from here on: ") + PpmText(*p.driftPpm);
  return lines.join(QLatin1Char('\n'));
}

void DriftWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    ShowHelpPage(this, kHelpPage);
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    // Closing also deletes the window, through WA_DeleteOnClose, but only after control is back in
    // the event loop.
    close();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

DriftWindow* FindDriftWindow() {
  // The window is searched for and not remembered, so no pointer is left behind when it deletes
  // itself on closing.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* drift = qobject_cast<DriftWindow*>(w)) return drift;
  return nullptr;
}

DriftWindow* ShowDriftWindow(Core& core, QWidget* parent) {
  DriftWindow* drift = FindDriftWindow();
  if (!drift) drift = new DriftWindow(core, parent);
  // A new window has loaded nothing yet and an open one may be out of date, so both are reloaded.
  // The core and parent arguments matter only for a new window.
  drift->Reload();
  drift->show();
  drift->raise();
  drift->activateWindow();
  return drift;
}

}  // namespace horalta
