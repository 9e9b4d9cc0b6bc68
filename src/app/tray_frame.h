#pragma once
// The tray icon: added, modified (with a four-frame animation while a run is
// under way) and removed, with its tip cut to 63 characters. The frame
// style of the title-hidden state is applied by the main window
// (MainWindow::ApplyFrameStyle, in tray_frame.cpp).
#include <QIcon>
#include <QObject>
#include <array>
#include <functional>
#include <string>

class QSystemTrayIcon;

namespace horalta {

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  enum Operation { kAdd = 0, kModify = 1, kDelete = 2 };
  static constexpr int kTipChars = 63;
  static constexpr int kFrames = 4;

  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  // NotifyTray: operation with an icon (nullptr for none) and a tip, cut to
  // 63 characters. True when the operation took effect: adding needs a tray
  // host on the desktop.
  bool Notify(Operation op, const QIcon* icon, const std::string& tip,
              const std::string& details = "");
  // TrayUpdate: with animate the next of the four frames, else the icon at
  // rest; the tip as given (cut to 63 characters), then the details on
  // lines of their own, uncut: today's trays show a longer tip.
  void Update(bool animate, const std::string& tip, const std::string& details = "");
  // TrayAdd: the icon at rest with the tip "Velmora".
  void Add();
  // TrayRemove.
  void Remove();

  // Whether the icon is in the tray now, and what it shows.
  bool Shown() const;
  QString Tip() const;
  int Frame() const { return frame_; }       // TrayFrame, 1..4
  int ShownImage() const { return shown_; }  // 0 the icon at rest, 1..4 a frame
  // A tray host exists on this desktop.
  static bool Available();
  // The desktop's tray shows no tips (GNOME's, through the AppIndicator
  // extension): what the tip tells goes into the tray menu instead.
  static bool ShowsNoTips();

  // Left button pressed on the icon; right button released on it.
  std::function<void()> onLeftClick;
  std::function<void()> onRightClick;

 private:
  QSystemTrayIcon* icon_;
  QIcon rest_;
  std::array<QIcon, kFrames> frames_;
  int frame_ = 1;
  int shown_ = 0;
};

// The program's icons from assets/icons; an empty icon when not found.
QIcon LoadProgramIcon(const std::string& file);
// The application's icon in every size the installation has.
QIcon ApplicationIcon();

}  // namespace horalta
