#pragma once
// The drift view (command 272): how good the clock has been over the last
// weeks to a year, from the log and the drift history. Each call's measured
// error, each correction, the error the estimate predicted between calls
// (a sawtooth: it grows at the rate in force and falls at each correction
// and call), the residual the estimate left at each call, and the rate
// itself in ppm. Hover a point to read it; the mouse wheel zooms the time
// axis about the pointer; F1 opens its help page.
#include <QChartView>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <vector>

#include "correction/drift_data.h"

class QComboBox;
class QDateTimeAxis;
class QLabel;
class QValueAxis;
class QXYSeries;

namespace horalta {

struct Core;

// The chart's view: the wheel zooms the time axis about the pointer, and
// the error axis follows what is in sight.
class DriftChartView : public QChartView {
  Q_OBJECT

 public:
  using QChartView::QChartView;
  // Zooms by `steps` wheel notches (positive: in) about the pointer's x.
  void ZoomAbout(double steps, double atX);
  // The reading of the point under the pointer, shown as its tooltip;
  // empty when the pointer is on none.
  void SetHoverText(const QString& text);
  const QString& HoverText() const { return hoverText_; }

 signals:
  void zoomed(qint64 fromMs, qint64 toMs);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  QString hoverText_;
};

class DriftWindow : public QWidget {
  Q_OBJECT

 public:
  // The spans the view offers, in days; 0 for the whole log.
  static constexpr int kSpanDays[] = {28, 91, 182, 365, 0};

  DriftWindow(Core& core, QWidget* parent = nullptr);

  // Reads the log and the history again and redraws the chosen span.
  void Reload();
  // The span shown (an index into kSpanDays).
  void ChooseSpan(int index);
  // The time axis's range, in milliseconds since 1970.
  void ShowTimeRange(qint64 fromMs, qint64 toMs);

  const DriftData& Data() const { return data_; }
  QChart* Chart() const { return view_->chart(); }
  DriftChartView* View() const { return view_; }
  QString Summary() const;
  QDateTimeAxis* TimeAxis() const { return timeAxis_; }
  QValueAxis* ErrorAxis() const { return errorAxis_; }
  // What hovering point `index` of a scatter series shows.
  QString HoverText(const QXYSeries* series, int index) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Redraw();
  void FitErrorAxis(qint64 fromMs, qint64 toMs);
  void FollowTimeAxis(qint64 fromMs, qint64 toMs);
  QXYSeries* AddScatter(const QString& name, int shape, const QColor& color, qreal size);

  Core& core_;
  DriftData data_;
  int64_t fromNs_ = 0, toNs_ = 0;
  double unit_ = 1.0;  // seconds per unit of the error axis
  QString unitName_;
  QComboBox* span_;
  QLabel* summary_;
  DriftChartView* view_;
  QDateTimeAxis* timeAxis_ = nullptr;
  QValueAxis* errorAxis_ = nullptr;
  QValueAxis* rateAxis_ = nullptr;
  // The points of each scatter series, by their index in data_.points.
  std::map<const QXYSeries*, std::vector<size_t>> pointsOf_;
};

// Opens the drift view, or brings the open one forward with fresh data.
DriftWindow* ShowDriftWindow(Core& core, QWidget* parent);
// The open drift view, or null.
DriftWindow* FindDriftWindow();

}  // namespace horalta
