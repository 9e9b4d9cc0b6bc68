#pragma once
// The Font command's dialog: the system font chooser limited to monospaced
// fonts, with the text colour chosen in the same dialog, one OK and Cancel
// for both. The size picked in it is shown but not used by the face.
#include <QColor>
#include <QDialog>
#include <QFont>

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

 private:
  void PickColor();

  QFontDialog* fonts_;
  QPushButton* colorButton_;
  QColor color_;
};

}  // namespace horalta
