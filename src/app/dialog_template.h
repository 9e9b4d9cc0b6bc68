#pragma once
// Dialogs built from templates: laid out with Qt layouts in the template's
// groups, rows and tab order, in the desktop's font; dialog units (a
// horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its height) give the widths the template fixes
// and the dialog's place; controls are known by their identifiers.
#include <QFont>
#include <QPoint>
#include <QSize>

class QButtonGroup;
class QWidget;

namespace horalta {

struct DialogUnits {
  int baseX = 6;   // average character width in pixels
  int baseY = 13;  // character height in pixels

  int X(int units) const;
  int Y(int units) const;
  QSize ToPixels(int w, int h) const;
};

// The font dialogs are laid out in: the desktop's own.
QFont TemplateFont();
// The units of a font, as the average width of the 52 Latin letters and
// the font's height.
DialogUnits DialogUnitsOf(const QFont& font);

// The identifier of a control, kept as its "controlId" property and in its
// object name ("control544"); -1 for a control without one.
void SetControlId(QWidget* control, int id);
int ControlIdOf(const QWidget* control);
// The control of a dialog with that identifier, or null.
QWidget* FindControl(const QWidget* dialog, int id);
// The control a widget belongs to: itself or the nearest ancestor with an
// identifier (the line edit inside a combo box belongs to the combo box).
QWidget* OwningControl(QWidget* widget, const QWidget* dialog);

// Names each control for screen readers as its label reads, without the
// mnemonics' marks: a labelled field by its label, a button by its text
// (Qt's own name keeps every mark but the first, and names a list by its
// current entry). A name already given stays.
void NameControlsAsTheirLabels(QWidget* dialog);

// Tab enters an exclusive group of radio buttons at its checked button
// (at each while none is), as the arrow keys move within it.
void TabToCheckedButton(QButtonGroup* group);

// A dialog as large as its layout wants and no larger: fixed in size, with
// no maximize or minimize button.
void FixDialogSize(QWidget* dialog);
// Puts the dialog at (x, y) dialog units from the owner's client area, as
// templates place dialogs.
void PlaceDialog(QWidget* dialog, const DialogUnits& du, int x, int y, const QWidget* owner);

}  // namespace horalta
