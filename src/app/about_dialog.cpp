#include "app/about_dialog.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/command_hooks.h"
#include "app/dialog_template.h"
#include "app/tray_frame.h"
#include "app/unattended.h"
#include "platform/directories.h"

namespace horalta {
namespace {

constexpr char kFirstLine[] = "Synchronization & Correction";
constexpr char kSecondLine[] = "Horalta for Win95/98/NT4.0";

QIcon ProgramIcon() {
  const QIcon icon = ApplicationIcon();
  return icon.isNull() ? QApplication::windowIcon() : icon;
}

QLabel* CentredText(QWidget* parent, const char* text) {
  // Shown as it is: the ampersand is no mnemonic here.
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFont(TemplateFont());
  const DialogUnits du = DialogUnitsOf(font());
  PlaceDialog(this, du, 30, 25, 205, 83, parent);

  auto* icon = new QLabel(this);
  SetControlId(icon, 528);
  icon->setGeometry(du.ToPixels(13, 15, 20, 20));
  const int side = std::min(icon->width(), icon->height());
  icon->setPixmap(ProgramIcon().pixmap(side, side));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  QLabel* first = CentredText(this, kFirstLine);
  SetControlId(first, 529);
  first->setGeometry(du.ToPixels(43, 5, 120, 8));
  QLabel* second = CentredText(this, kSecondLine);
  SetControlId(second, 530);
  second->setGeometry(du.ToPixels(41, 15, 138, 8));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  SetControlId(ok, 1);
  ok->setGeometry(du.ToPixels(84, 59, 38, 14));
  ok->setDefault(true);
  ok->setFocus();
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void ShowAboutBox(Core&, QWidget* parent) {
  if (NonInteractive()) {
    WriteErrorLine(std::string("box: About: ") + kFirstLine + " " + kSecondLine);
    return;
  }
  AboutDialog about(parent);
  about.exec();
}

}  // namespace horalta
