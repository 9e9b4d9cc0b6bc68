#pragma once
// The Font command's dialog: the system font chooser limited to monospaced
// fonts, with the text colour chosen in the same dialog, one OK and Cancel
// for both. No size is offered: the face takes its size from the window.
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPixmap>

class QFontDialog;
class QPushButton;

namespace horalta {

class ClockFontDialog : public QDialog {
  Q_OBJECT

 public:
  ClockFontDialog(const QFont& font, const QColor& color, QWidget* parent = nullptr);

  QFont SelectedFont() const;
  QColor SelectedColor() const { return color_; }
  void SetSelectedFont(const QFont& font);
  void SetSelectedColor(const QColor& color);

  // The swatch the colour button shows.
  QPixmap Swatch(const QColor& color) const;

 private:
  static constexpr int kSizeColumn = 4;
  static constexpr int kSwatchWidth = 24;
  static constexpr int kSwatchHeight = 16;

  void PickColor();
  void HideSizeChoice();

  QFontDialog* fonts_;
  QPushButton* colorButton_;
  QColor color_;
};

}  // namespace horalta
