#include "display/clock_face_widget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/clock_font_dialog.h"

namespace horalta {

namespace {

constexpr size_t kFaceNameChars = 31;

QRect ToQRect(const FaceRect& r) {
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// A font from the stored description. `cellHeight` is the height of the
// character cell (ascent plus descent), as the layout computes it; 0 keeps
// the default size.
QFont MakeFont(const FontDescription& desc, int cellHeight, bool italic, bool underline,
               bool strikeOut) {
  QFont font(QString::fromStdString(desc.faceName));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setWeight(desc.weight <= 0 ? QFont::Normal
                                  : QFont::Weight(std::clamp(desc.weight, 1, 1000)));
  font.setItalic(italic);
  font.setUnderline(underline);
  font.setStrikeOut(strikeOut);
  font.setKerning(false);
  if (cellHeight > 0) {
    // Qt sizes a font by its em; scale so the cell comes out at the height asked.
    font.setPixelSize(cellHeight);
    const qreal cell = QFontMetricsF(font).height();
    if (cell > 0) font.setPixelSize(std::max(1, int(std::lround(cellHeight * cellHeight / cell))));
  }
  return font;
}

bool NonInteractive() {
  const char* v = std::getenv("HORALTA_NONINTERACTIVE");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

QColor ColorOf(uint32_t colorRef) {
  return QColor(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
}

uint32_t ColorRefOf(const QColor& c) {
  return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

namespace {

// The face to a screen reader: a clock whose name and value are what it
// shows.
class FaceAccessible : public QAccessibleWidget {
 public:
  explicit FaceAccessible(QWidget* face) : QAccessibleWidget(face, QAccessible::Clock) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return widget()->accessibleName();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* FaceAccessibleFactory(const QString& className, QObject* object) {
  if (object && object->isWidgetType() &&
      className == QLatin1String(ClockFaceWidget::staticMetaObject.className()))
    return new FaceAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

ClockFaceWidget::ClockFaceWidget(Settings& settings, RunState& run, QWidget* parent)
    : QWidget(parent), settings_(settings), run_(run) {
  // Every paint fills what it covers: a whole repaint erases first, the
  // once-a-second repaint of the changed cells draws opaque cells.
  setAttribute(Qt::WA_OpaquePaintEvent);
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(FaceAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  Relayout();
  UpdateAccessibleText();
}

void ClockFaceWidget::UpdateAccessibleText() {
  // What the face shows: the status text during a run, else the time and,
  // with the date line on, the date.
  const Settings& s = settings_;
  std::string shown = run_.StatusText();
  if (shown.empty()) {
    shown = FormatTimeText(run_.Now);
    if (s.ShowDate != 0) shown += FormatDateLine(run_.Now, s.Country, s.DayOfWeekStyle());
  }
  const QString text = QString::fromStdString(shown).simplified();
  if (text == accessibleName()) return;
  setAccessibleName(text);
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent changed(this, text);
    QAccessible::updateAccessibility(&changed);
  }
}

bool ClockFaceWidget::IsMinimizedOrInTray() const {
  return window()->isMinimized() || settings_.InTray;
}

bool ClockFaceWidget::QualityLineShown() const {
  return settings_.QualityLine != 0 && settings_.NoTitle == 0;
}

void ClockFaceWidget::SetQualityText(const std::string& text) {
  if (text == face_.QualityText) return;
  face_.QualityText = text;
  const FaceLayout& lay = face_.Layout;
  if (lay.QualityHeight > 0) update(0, lay.QualityTop, width(), lay.QualityHeight);
}

void ClockFaceWidget::Relayout() {
  const Settings& s = settings_;
  face_.Layout = ComputeFaceLayout(FaceRect{0, 0, width(), height()}, s.ShowDate != 0,
                                   s.DayOfWeekStyle(), QualityLineShown());
  face_.DateFont = MakeFont(s.Font, face_.Layout.DateHeight, s.Font.italic != 0, face_.Underline,
                            face_.StrikeOut);
  // The time is never italic.
  face_.TimeFont =
      MakeFont(s.Font, face_.Layout.TimeHeight, false, face_.Underline, face_.StrikeOut);
  const QFontMetrics fm(face_.TimeFont, this);
  face_.CharWidth = fm.averageCharWidth();
  if (face_.CharWidth <= 0) face_.CharWidth = fm.horizontalAdvance(QLatin1Char('0'));
  face_.LineHeight = fm.height() + fm.leading();
  face_.TimeLeft = TimeLeftOf(face_.Layout.CentreX, face_.CharWidth);
  RepaintAll();
}

void ClockFaceWidget::RebuildClockFonts() {
  // The layout makes the fonts from the description at the heights the
  // window size gives.
  Relayout();
}

void ClockFaceWidget::RepaintAll() {
  partialPending_ = false;
  update();
}

void ClockFaceWidget::InvalidateChangedCells() {
  partialPending_ = true;
  update(ToQRect(face_.Layout.ChangedRect));
}

void ClockFaceWidget::resizeEvent(QResizeEvent*) { Relayout(); }

void ClockFaceWidget::RefreshDisplay(bool animate) {
  UpdateAccessibleText();
  const Settings& s = settings_;
  const SYSTEMTIME now = run_.Now;
  const bool statusShown = !run_.StatusText().empty();
  if (!IsMinimizedOrInTray()) {
    const bool cellsOnly =
        UpdateTimeText(face_.Text, now, face_.TimeLeft, face_.CharWidth, face_.Layout.ChangedRect);
    if (cellsOnly && !run_.RedrawAll) {
      if (!statusShown) InvalidateChangedCells();
    } else {
      run_.RedrawAll = false;
      if (!statusShown) RepaintAll();
    }
    if (face_.TitleShowsTime) {
      if (onTitle) onTitle("Horalta");
      face_.TitleShowsTime = false;
    }
    return;
  }
  UpdateTimeText(face_.Text, now, face_.TimeLeft, face_.CharWidth, face_.Layout.ChangedRect);
  if (!statusShown) {
    const std::string title =
        FormatTitleText(face_.Text.TimeText, now, s.Country, s.DayOfWeekStyle());
    if (s.InTray) {
      if (onTrayTip) onTrayTip(title, animate);
    } else if (onTitle) {
      onTitle(title);
    }
  }
  face_.TitleShowsTime = true;
}

void ClockFaceWidget::ShowStatus() {
  UpdateAccessibleText();
  const std::string status = run_.StatusText();
  if (window()->isMinimized()) {
    if (onTitle) onTitle(status);
    return;
  }
  if (onTrayTip) onTrayTip(status, true);
  RepaintAll();
}

void ClockFaceWidget::paintEvent(QPaintEvent* event) {
  const Settings& s = settings_;
  // Painted before the first refresh (the window has just been shown): the
  // time comes with the date from the start.
  if (face_.Text.TimeText.empty()) {
    UpdateTimeText(face_.Text, run_.Now, face_.TimeLeft, face_.CharWidth, face_.Layout.ChangedRect);
  }
  const QColor background = ColorOf(s.ButtonFace);
  const QColor color = ColorOf(s.Color);
  const bool threeD = s.ThreeD != 0;
  const std::string status = run_.StatusText();
  const std::string& timeText = face_.Text.TimeText;
  const FaceLayout& lay = face_.Layout;
  const int d = face_.CharWidth / 100 + 1;

  QPainter p(this);
  const QRect clip = event->rect();
  const bool erase = !(partialPending_ && ToQRect(lay.ChangedRect).contains(clip));
  partialPending_ = false;
  if (erase) p.fillRect(event->rect(), background);
  p.setBackground(background);
  p.setBackgroundMode(Qt::OpaqueMode);

  // The time, one character per cell, or the status text centred. A status
  // wider than the face (a modem's line, the error of a clock found days
  // off) is made smaller until it fits: cut at the edges, a figure would
  // read as another.
  const QString statusQ = QString::fromStdString(status);
  QFont font = face_.TimeFont;
  int statusLeft = 0;
  if (!status.empty()) {
    const int room = std::max(1, width() - 2 * d - 2);
    if (const int wide = QFontMetrics(font, this).horizontalAdvance(statusQ);
        wide > room && font.pixelSize() > 0) {
      font.setPixelSize(std::max(1, font.pixelSize() * room / wide));
    }
    statusLeft = lay.CentreX - QFontMetrics(font, this).horizontalAdvance(statusQ) / 2;
  }
  p.setFont(font);
  auto drawTimeLine = [&](int dx, int dy) {
    if (!status.empty()) {
      p.drawText(QPoint(statusLeft + dx, lay.TimeBaseline + dy), statusQ);
      return;
    }
    int x = TimeStartX(timeText, face_.TimeLeft, face_.CharWidth);
    for (char c : timeText) {
      // Only the cells the paint covers: a large glyph is drawn from its
      // outline every time (none is cached at that size), and the
      // once-a-second repaint covers a cell or two.
      const int slack = face_.CharWidth / 2 + d + 1;
      if (x + face_.CharWidth + slack >= clip.left() && x - slack <= clip.right())
        p.drawText(QPoint(x + dx, lay.TimeBaseline + dy), QString(QLatin1Char(c)));
      x += face_.CharWidth;
    }
  };
  if (threeD) {
    // The highlight layer comes first and is opaque: it clears the cells.
    p.setPen(Qt::white);
    drawTimeLine(-1, -1);
    p.setPen(Qt::black);
    p.setBackgroundMode(Qt::TransparentMode);
    drawTimeLine(d, d);
  }
  p.setPen(color);
  drawTimeLine(0, 0);

  if (s.ShowDate != 0 && clip.bottom() >= lay.DateTop - d - 1) {
    const QString date =
        QString::fromStdString(FormatDateLine(run_.Now, s.Country, s.DayOfWeekStyle()));
    p.setFont(face_.DateFont);
    const QFontMetrics fm = p.fontMetrics();
    const int left = lay.CentreX - fm.horizontalAdvance(date) / 2;
    const int baseline = lay.DateTop + fm.ascent();
    if (threeD) {
      p.setBackgroundMode(Qt::OpaqueMode);
      p.setPen(Qt::white);
      p.drawText(QPoint(left - 1, baseline - 1), date);
      p.setPen(Qt::black);
      p.setBackgroundMode(Qt::TransparentMode);
      p.drawText(QPoint(left + d, baseline + d), date);
    }
    p.setPen(color);
    p.drawText(QPoint(left, baseline), date);
  }

  if (lay.QualityHeight > 0 && !face_.QualityText.empty() &&
      event->rect().bottom() >= lay.QualityTop) {
    // The desktop's own font, in its text colour: a plain line, not part
    // of the face's style; made smaller until it fits the width.
    const QString line = QString::fromStdString(face_.QualityText);
    QFont desktop = QApplication::font();
    int size = std::max(1, lay.QualityHeight * 3 / 4);
    desktop.setPixelSize(size);
    const int room = std::max(1, width() - 4);
    if (const int wide = QFontMetrics(desktop, this).horizontalAdvance(line); wide > room) {
      desktop.setPixelSize(std::max(1, size * room / wide));
    }
    p.setFont(desktop);
    p.setPen(palette().color(QPalette::WindowText));
    p.setBackgroundMode(Qt::TransparentMode);
    p.drawText(QRect(0, lay.QualityTop, width(), lay.QualityHeight), Qt::AlignCenter, line);
  }
  p.end();

  if (settings_.StartMinimized) {
    settings_.StartMinimized = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (onFirstPaint) onFirstPaint();
        },
        Qt::QueuedConnection);
  }
}

bool ClockFaceWidget::ChooseClockFont() {
  FontDescription& desc = settings_.Font;
  QFont initial = MakeFont(desc, 0, desc.italic != 0, face_.Underline, face_.StrikeOut);
  initial.setPixelSize(std::max(1, desc.height));
  ClockFontDialog dialog(initial, ColorOf(settings_.Color), window());
  if (NonInteractive()) {
    // Answered at once with its default button, OK, as every dialog is in
    // an unattended run.
    std::fprintf(stderr, "box: Font: %s\n", dialog.SelectedFont().family().toUtf8().constData());
  } else if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  const QFont chosen = dialog.SelectedFont();
  desc.faceName = chosen.family().toStdString().substr(0, kFaceNameChars);
  desc.weight = int(chosen.weight());
  desc.italic = chosen.italic() ? 1 : 0;
  face_.Underline = chosen.underline();
  face_.StrikeOut = chosen.strikeOut();
  settings_.Color = ColorRefOf(dialog.SelectedColor());
  RebuildClockFonts();
  return true;
}

}  // namespace horalta
