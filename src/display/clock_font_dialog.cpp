#include "display/clock_font_dialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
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
  // The chooser is a dialog of its own inside ours: Esc (or Enter) there
  // would close it alone and leave ours empty. It answers for ours.
  connect(fonts_, &QDialog::rejected, this, &QDialog::reject);
  connect(fonts_, &QDialog::accepted, this, &QDialog::accept);
  HideSizeChoice();
  fonts_->setSizeGripEnabled(false);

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

void ClockFontDialog::HideSizeChoice() {
  // The face sizes its characters from the window: a size chosen here
  // would be ignored, so none is offered. The chooser lays out its size
  // label, field and list in the last column of its grid.
  auto* grid = qobject_cast<QGridLayout*>(fonts_->layout());
  if (!grid) return;
  for (int i = 0; i < grid->count(); ++i) {
    int row, column, rows, columns;
    grid->getItemPosition(i, &row, &column, &rows, &columns);
    QWidget* w = grid->itemAt(i)->widget();
    if (w && column == kSizeColumn && columns == 1) w->hide();
  }
  grid->setColumnStretch(kSizeColumn, 0);
  grid->setColumnMinimumWidth(kSizeColumn - 1, 0);
}

QPixmap ClockFontDialog::Swatch(const QColor& color) const {
  // Framed dark outside and light inside, so that any colour shows on
  // the button, its own colour too.
  QPixmap swatch(kSwatchWidth, kSwatchHeight);
  swatch.fill(color);
  QPainter p(&swatch);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
  p.setPen(palette().color(QPalette::Base));
  p.drawRect(swatch.rect().adjusted(1, 1, -2, -2));
  return swatch;
}

void ClockFontDialog::SetSelectedColor(const QColor& color) {
  color_ = color;
  colorButton_->setIcon(QIcon(Swatch(color_)));
  colorButton_->setIconSize(QSize(kSwatchWidth, kSwatchHeight));
}

void ClockFontDialog::PickColor() {
  const QColor picked = QColorDialog::getColor(color_, this, tr("Color"));
  if (picked.isValid()) SetSelectedColor(picked);
}

}  // namespace horalta
