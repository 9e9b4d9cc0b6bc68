#include "display/clock_font_dialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace horalta {

ClockFontDialog::ClockFontDialog(const QFont& font, const QColor& color, QWidget* parent)
    : QDialog(parent), color_(color) {
  setWindowTitle(tr("Font"));
  fonts_ = new QFontDialog(this);
  fonts_->setWindowFlags(Qt::Widget);
  // The chooser filters on MonospacedFonts only when the option comes before
  // the current font.
  fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::MonospacedFonts);
  SetSelectedFont(font);

  colorButton_ = new QPushButton(tr("&Color..."), this);
  connect(colorButton_, &QPushButton::clicked, this, &ClockFontDialog::PickColor);
  SetSelectedColor(color);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* colorRow = new QHBoxLayout;
  colorRow->addWidget(new QLabel(tr("Color of the clock:"), this));
  colorRow->addWidget(colorButton_);
  colorRow->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fonts_);
  layout->addLayout(colorRow);
  layout->addWidget(buttons);
}

QFont ClockFontDialog::SelectedFont() const { return fonts_->currentFont(); }

void ClockFontDialog::SetSelectedFont(const QFont& font) {
  // The chooser lists real families only: resolve an alias such as
  // "Courier New" to the family the system gives for it.
  QFont resolved = font;
  resolved.setFamily(QFontInfo(font).family());
  fonts_->setCurrentFont(resolved);
}

void ClockFontDialog::SetSelectedColor(const QColor& color) {
  color_ = color;
  QPixmap swatch(24, 16);
  swatch.fill(color_);
  colorButton_->setIcon(QIcon(swatch));
}

void ClockFontDialog::PickColor() {
  const QColor picked = QColorDialog::getColor(color_, this, tr("Color"));
  if (picked.isValid()) SetSelectedColor(picked);
}

}  // namespace horalta
