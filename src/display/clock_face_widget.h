#pragma once
// The clock face: the main window's central widget. It lays the face out
// from its size, paints the time (one character per cell), the optional
// date line and the status text of a run, refreshes once a second, and
// serves the Font command. What belongs to the window (title, tray icon,
// minimizing) it asks of the main window through the hooks below.
#include <QColor>
#include <QFont>
#include <QWidget>
#include <functional>
#include <string>

#include "display/face_layout.h"
#include "display/face_text.h"
#include "platform/settings.h"
#include "sync/run_state.h"

namespace horalta {

// Windows colour values (0x00BBGGRR), as the settings keep colours.
QColor ColorOf(uint32_t colorRef);
uint32_t ColorRefOf(const QColor& color);

// The face's own state: fonts, their metrics, the layout, the time texts.
// One font object serves the three layers (main, shadow, highlight) of a line.
struct ClockFaceState {
  QFont TimeFont;  // never italic
  QFont DateFont;
  FaceLayout Layout;  // CentreX, baselines, heights, ChangedRect
  int TimeLeft = 0;
  int CharWidth = 0;        // average character width of the time font
  int LineHeight = 0;       // time font height plus external leading
  FaceText Text;            // TimeText, PrevTimeText
  std::string QualityText;  // the quality line's
  bool TitleShowsTime = false;
  // Effects picked in the font dialog; they last for the session only.
  bool Underline = false;
  bool StrikeOut = false;
};

class ClockFaceWidget : public QWidget {
  Q_OBJECT

 public:
  // The face shows the run's time (RunState::Now) and status text by the
  // settings' font, colours and layout; the font command changes those.
  ClockFaceWidget(Settings& settings, RunState& run, QWidget* parent = nullptr);

  // Once per new clock second (animate true while a run is armed): repaints
  // the changed cells, or while minimized or in the tray (Settings::InTray)
  // puts the time and date into the title or the tray tip.
  void RefreshDisplay(bool animate);
  // After the run's status text changed: the title while minimized,
  // otherwise the tray tip (animated) and a full repaint.
  void ShowStatus();
  // Repaint the whole face, erasing it first.
  void RepaintAll();
  // Recompute layout and fonts from the widget's size and the settings
  // (font, ShowDate, 3D, day-of-week style); also after they changed.
  void Relayout();
  // The quality line's text; its strip is repainted only when it changed.
  void SetQualityText(const std::string& text);
  // QualityLine on and the title shown: the bare frame is only the clock.
  bool QualityLineShown() const;
  // Command 261: the font dialog (monospaced fonts, with the colour).
  // Returns true when a new font or colour was applied.
  bool ChooseClockFont();

  const ClockFaceState& Face() const { return face_; }

  // Set by the main window.
  // The window title: the time while minimized, "Horalta" once restored,
  // the status text while minimized during a run.
  std::function<void(const std::string& title)> onTitle;
  // TrayUpdate: the tip (time and date, or the status text); with animate
  // the icon steps to its next frame. Called only while the window is not
  // minimized; without a tray icon the main window ignores it.
  std::function<void(const std::string& tip, bool animate)> onTrayTip;
  // The start-minimized step: queued from the first paint that finds
  // Settings::StartMinimized set (the flag is cleared by then). The main
  // window minimizes itself with its stored placement.
  std::function<void()> onFirstPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool IsMinimizedOrInTray() const;
  void InvalidateChangedCells();
  // The accessible name and value: what the face shows now.
  void UpdateAccessibleText();
  void RebuildClockFonts();

  Settings& settings_;
  RunState& run_;
  ClockFaceState face_;
  bool partialPending_ = false;  // the next paint covers only ChangedRect
};

}  // namespace horalta
