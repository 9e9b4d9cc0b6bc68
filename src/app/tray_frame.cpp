#include "app/tray_frame.h"

#include <qdrawutil.h>

#include <QApplication>
#include <QCursor>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "app/autostart.h"
#include "app/main_window.h"
#include "display/clock_face_widget.h"
#include "platform/directories.h"

namespace horalta {
namespace {

// The sizing border the window keeps with its title hidden.
constexpr int kBorder = 4;
// How often, and how long apart, the frame of a window whose title came
// back is looked for.
constexpr int kFrameChecks = 20;
constexpr int kFrameCheckMs = 50;

QString CutTip(const std::string& tip, const std::string& details) {
  QString text = QString::fromStdString(tip).left(TrayIcon::kTipChars);
  if (!details.empty()) text += QLatin1Char('\n') + QString::fromStdString(details);
  return text;
}

}  // namespace

QIcon LoadProgramIcon(const std::string& file) {
  const std::string path = FindAsset("icons/" + file);
  return path.empty() ? QIcon() : QIcon(QString::fromStdString(path));
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string n = std::to_string(size);
    const std::string path =
        FindAsset("icons/hicolor/" + n + "x" + n + "/apps/" + kDesktopId + ".png");
    if (!path.empty()) icon.addFile(QString::fromStdString(path), QSize(size, size));
  }
  return icon;
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), icon_(new QSystemTrayIcon(this)) {
  rest_ = LoadProgramIcon("tray-rest.png");
  for (int i = 0; i < kFrames; ++i)
    frames_[size_t(i)] = LoadProgramIcon("tray-frame" + std::to_string(i + 1) + ".png");
  // Queued: what a click does may remove the icon, which must not happen
  // inside the icon's own mouse event.
  connect(
      icon_, &QSystemTrayIcon::activated, this,
      [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger && onLeftClick) onLeftClick();
        if (r == QSystemTrayIcon::Context && onRightClick) onRightClick();
      },
      Qt::QueuedConnection);
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TrayIcon::ShowsNoTips() {
  // "GNOME", "ubuntu:GNOME", "GNOME-Classic:GNOME", ...
  return QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP"))
      .contains(QLatin1String("gnome"), Qt::CaseInsensitive);
}

bool TrayIcon::Notify(Operation op, const QIcon* icon, const std::string& tip,
                      const std::string& details) {
  switch (op) {
    case kAdd:
      // An icon added without an image shows the one at rest until the
      // first update (Qt shows nothing for an empty icon).
      if (icon) {
        icon_->setIcon(*icon);
      } else if (icon_->icon().isNull()) {
        icon_->setIcon(rest_);
      }
      icon_->setToolTip(CutTip(tip, details));
      icon_->show();
      return Available();
    case kModify:
      if (icon) icon_->setIcon(*icon);
      icon_->setToolTip(CutTip(tip, details));
      return icon_->isVisible();
    case kDelete:
      icon_->hide();
      return true;
  }
  return false;
}

void TrayIcon::Update(bool animate, const std::string& tip, const std::string& details) {
  if (animate) {
    if (++frame_ > kFrames) frame_ = 1;
    shown_ = frame_;
    Notify(kModify, &frames_[size_t(frame_ - 1)], tip, details);
  } else {
    shown_ = 0;
    Notify(kModify, &rest_, tip, details);
  }
}

void TrayIcon::Add() {
  Notify(kAdd, nullptr, "");
  Update(false, "Velmora");
}

void TrayIcon::Remove() { Notify(kDelete, nullptr, ""); }

bool TrayIcon::Shown() const { return icon_->isVisible(); }

QString TrayIcon::Tip() const { return icon_->toolTip(); }

// The window's frame: with the title hidden there is no caption and no menu
// bar, only a sizing border of our own; the menu is kept and comes back
// with its check marks.

void MainWindow::ApplyFrameStyle() {
  if (!windowBlock_) return;
  const Settings& s = core_.settings;
  const bool noTitle = s.NoTitle != 0;
  const bool topMost = s.TopMost != 0;
  menuBar()->setVisible(!noTitle);
  ShowNetworkTimeLine();
  // The bare frame shows the clock alone.
  face_->Relayout();
  setContentsMargins(noTitle ? QMargins(kBorder, kBorder, kBorder, kBorder) : QMargins());
  SetFrameFlags(FrameFlags());
  if (!s.InTray) show();
  if (!noTitle) KeepTitleOnScreen(kFrameChecks);
  if (!noTitle && core_.run.TickMode >= kModeArmed) {
    const bool idle = !core_.serial.connected;
    EnableCommand(kCmdCorrection, idle);
    EnableCommand(kCmdSynchronization, idle);
  }
  CheckCommand(kCmdTopMost, topMost);
  SetTopMostFlag(topMost);
  CheckCommand(kCmdAutoExit, s.AutoCloseActive != 0);
  update();
}

void MainWindow::KeepTitleOnScreen(int checksLeft) {
  if (core_.settings.NoTitle != 0 || !isVisible() || !windowHandle()) return;
  // The bare window may sit at the screen's edge; the title bar the window
  // manager adds around it then lies off the screen, out of reach. Its size
  // is known once the manager has framed the window.
  const QMargins frame = windowHandle()->frameMargins();
  if (frame.top() <= 0) {
    if (checksLeft > 0)
      QTimer::singleShot(kFrameCheckMs, this,
                         [this, checksLeft] { KeepTitleOnScreen(checksLeft - 1); });
    return;
  }
  const QRect screenArea = screen() ? screen()->availableGeometry() : QRect();
  // The window's own view of its frame: the widget's is not renewed when
  // only the frame changed.
  const QRect outer = windowHandle()->frameGeometry();
  const QPoint shift(std::max(0, screenArea.left() - outer.left()),
                     std::max(0, screenArea.top() - outer.top()));
  if (!screenArea.isNull() && !shift.isNull()) move(pos() + shift);
}

Qt::WindowFlags MainWindow::FrameFlags() const {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::FramelessWindowHint, core_.settings.NoTitle != 0);
  flags.setFlag(Qt::WindowStaysOnTopHint, core_.settings.TopMost != 0);
  return flags;
}

void MainWindow::SetFrameFlags(Qt::WindowFlags flags) {
  if (flags == windowFlags()) return;
  // Told to the window as it stands. QWidget::setWindowFlags would unmap
  // the window and map it again: a window manager still managing the
  // first map loses the second (the window never shows), and one that
  // manages the window anew places it anew (in a corner of the screen).
  overrideWindowFlags(flags);
  if (QWindow* w = windowHandle()) w->setFlags(flags);
}

void MainWindow::MoveIntoTray() {
  core_.settings.InTray = true;
  tray_->Add();
  if (TrayIcon::Available()) {
    hide();
  } else {
    // No tray host on this desktop: a hidden window could not be found
    // again, so it waits minimized in the task bar instead.
    trayMinimized_ = true;
    showMinimized();
  }
}

void MainWindow::RestoreFromTray() {
  tray_->Remove();
  trayMinimized_ = false;
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
  core_.settings.InTray = false;
}

Qt::Edges MainWindow::BorderEdges(const QPoint& pos) const {
  Qt::Edges edges;
  if (core_.settings.NoTitle == 0 || isMaximized()) return edges;
  if (pos.x() < kBorder) edges |= Qt::LeftEdge;
  if (pos.x() >= width() - kBorder) edges |= Qt::RightEdge;
  if (pos.y() < kBorder) edges |= Qt::TopEdge;
  if (pos.y() >= height() - kBorder) edges |= Qt::BottomEdge;
  return edges;
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  const Qt::Edges edges = BorderEdges(event->position().toPoint());
  if (event->button() == Qt::LeftButton && edges) {
    dragEdges_ = edges;
    dragStart_ = event->globalPosition().toPoint();
    dragGeometry_ = geometry();
    pressed_ = true;
    return;
  }
  QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint global = event->globalPosition().toPoint();
  if (pressed_ && !dragging_) {
    // Only a real drag goes to the window manager, so that a double click
    // still reaches us.
    if ((global - dragStart_).manhattanLength() < QApplication::startDragDistance()) return;
    pressed_ = false;
    QWindow* w = windowHandle();
    const bool system = w && (dragEdges_ ? w->startSystemResize(dragEdges_) : w->startSystemMove());
    if (system) return;
    dragging_ = true;
  }
  if (dragging_) {
    const QPoint d = global - dragStart_;
    if (!dragEdges_) {
      move(dragGeometry_.topLeft() + d);
      return;
    }
    QRect r = dragGeometry_;
    const int least = 2 * kBorder + 16;
    if (dragEdges_ & Qt::LeftEdge) r.setLeft(std::min(r.left() + d.x(), r.right() - least));
    if (dragEdges_ & Qt::RightEdge) r.setRight(std::max(r.right() + d.x(), r.left() + least));
    if (dragEdges_ & Qt::TopEdge) r.setTop(std::min(r.top() + d.y(), r.bottom() - least));
    if (dragEdges_ & Qt::BottomEdge) r.setBottom(std::max(r.bottom() + d.y(), r.top() + least));
    setGeometry(r);
    return;
  }
  const Qt::Edges edges = BorderEdges(event->position().toPoint());
  if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) ||
      (edges & Qt::RightEdge && edges & Qt::BottomEdge)) {
    setCursor(Qt::SizeFDiagCursor);
  } else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) ||
             (edges & Qt::LeftEdge && edges & Qt::BottomEdge)) {
    setCursor(Qt::SizeBDiagCursor);
  } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    setCursor(Qt::SizeHorCursor);
  } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
    setCursor(Qt::SizeVerCursor);
  } else {
    unsetCursor();
  }
  QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = false;
    dragging_ = false;
  }
  // With the title hidden the border is the frame: a right click there
  // opens the popup as on the face.
  if (event->button() == Qt::RightButton && core_.settings.NoTitle != 0) {
    ShowContextMenu(false);
    return;
  }
  QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && core_.settings.NoTitle != 0) {
    pressed_ = false;
    dragging_ = false;
    ToggleTitle();
    return;
  }
  QMainWindow::mouseDoubleClickEvent(event);
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  if (core_.settings.NoTitle == 0) return;
  QPainter p(this);
  qDrawWinPanel(&p, rect(), palette(), false);
  p.fillRect(rect().adjusted(2, 2, -2, -2), palette().button());
}

}  // namespace horalta
