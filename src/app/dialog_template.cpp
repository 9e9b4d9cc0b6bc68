/*
 * Converts dialog units to pixels, tags widgets with numeric identifiers and adjusts finished
 * dialogs: accessible names, tab stops, fixed size and position. DialogUnitsOf measures a font
 * once, and the DialogUnits it returns does the conversions. SetControlId stores an identifier
 * twice, and the lookups depend on different copies: ControlIdOf and OwningControl read the
 * property, while FindControl searches by object name.
 */
#include "app/dialog_template.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace horalta {
namespace {

constexpr char kIdProperty[] = "controlId";

// Multiplies and divides with the result rounded half away from zero.
int MulDiv(int value, int mul, int div) {
  // The product is formed in 64 bits so that it cannot overflow. 5 units at a base of 6 give 30,
  // and (30 + 2) / 4 = 8; -30 gives -8. The divisor must be positive.
  const long long p = static_cast<long long>(value) * mul;
  return static_cast<int>(p >= 0 ? (p + div / 2) / div : (p - div / 2) / div);
}

}  // namespace

int DialogUnits::X(int units) const { return MulDiv(units, baseX, 4); }
int DialogUnits::Y(int units) const { return MulDiv(units, baseY, 8); }

QSize DialogUnits::ToPixels(int w, int h) const { return QSize(X(w), Y(h)); }

QFont TemplateFont() { return QApplication::font(); }

DialogUnits DialogUnitsOf(const QFont& font) {
  const QFontMetrics fm(font);
  const int letters =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits du;
  // This rounds the average of 52 letters: a width of 338 gives 13, then (13 + 1) / 2 = 7 for 6.5.
  du.baseX = std::max(1, (letters / 26 + 1) / 2);
  du.baseY = std::max(1, fm.height());
  return du;
}

void SetControlId(QWidget* control, int id) {
  control->setProperty(kIdProperty, id);
  control->setObjectName(QStringLiteral("control%1").arg(id));
}

int ControlIdOf(const QWidget* control) {
  if (!control) return -1;
  const QVariant v = control->property(kIdProperty);
  return v.isValid() ? v.toInt() : -1;
}

QWidget* FindControl(const QWidget* dialog, int id) {
  return dialog->findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

QWidget* OwningControl(QWidget* widget, const QWidget* dialog) {
  // The walk stops before the dialog, so an identifier on the dialog itself is not returned.
  for (QWidget* w = widget; w && w != dialog; w = w->parentWidget())
    if (ControlIdOf(w) >= 0) return w;
  return nullptr;
}

namespace {

QString WithoutMnemonics(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A mark at the very end has nothing to escape and is kept.
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;  // "&&" is one "&"
    shown += text[i];
  }
  return shown.trimmed();
}

}  // namespace

void NameControlsAsTheirLabels(QWidget* dialog) {
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    QWidget* field = label->buddy();
    if (field && field->accessibleName().isEmpty())
      field->setAccessibleName(WithoutMnemonics(label->text()));
  }
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
    if (button->accessibleName().isEmpty() && button->text().contains(QLatin1Char('&')))
      button->setAccessibleName(WithoutMnemonics(button->text()));
  }
}

void TabToCheckedButton(QButtonGroup* group) {
  auto follow = [group] {
    QAbstractButton* checked = group->checkedButton();
    for (QAbstractButton* b : group->buttons())
      b->setFocusPolicy(!checked || b == checked ? Qt::StrongFocus : Qt::ClickFocus);
  };
  // A change of choice toggles two buttons, so the policies are worked out afresh from the group
  // each time.
  QObject::connect(group, &QButtonGroup::buttonToggled, group, follow);
  follow();
}

void FixDialogSize(QWidget* dialog) {
  if (QLayout* layout = dialog->layout()) layout->setSizeConstraint(QLayout::SetFixedSize);
  dialog->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
  dialog->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  dialog->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
}

void PlaceDialog(QWidget* dialog, const DialogUnits& du, int x, int y, const QWidget* owner) {
  QPoint origin(du.X(x), du.Y(y));
  // Without an owner the converted point is used as it stands.
  if (owner) origin = owner->mapToGlobal(origin);
  dialog->move(origin);
}

}  // namespace horalta
