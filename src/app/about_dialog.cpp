#include "app/about_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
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
constexpr char kLicenceUrl[] = "https://www.gnu.org/licenses/gpl-3.0.html";

QIcon ProgramIcon() {
  const QIcon icon = ApplicationIcon();
  return icon.isNull() ? QApplication::windowIcon() : icon;
}

// A line of what a user of this build wants to know besides the two
// above, with its link where it has one.
QLabel* ParticularLine(QWidget* parent, const char* name, const QString& richText) {
  auto* label = new QLabel(richText, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::RichText);
  label->setOpenExternalLinks(true);
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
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

  // The icon beside the two centred lines, the OK button centred below.
  auto* icon = new QLabel(this);
  SetControlId(icon, 528);
  const QSize side = du.ToPixels(20, 20);
  icon->setPixmap(ProgramIcon().pixmap(std::min(side.width(), side.height())));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QLabel* first = CentredText(this, kFirstLine);
  SetControlId(first, 529);
  QLabel* second = CentredText(this, kSecondLine);
  SetControlId(second, 530);
  // Which version this is, under which licence, where to say what went
  // wrong.
  QLabel* version = ParticularLine(this, "version", QStringLiteral("Version " HORALTA_VERSION));
  QLabel* licence = ParticularLine(this, "licence",
                                   QStringLiteral("Licence: <a href=\"%1\">GPL-3.0-or-later</a>")
                                       .arg(QLatin1String(kLicenceUrl)));
  QLabel* report = ParticularLine(this, "report",
                                  QStringLiteral("Report problems to <a href=\"mailto:%1\">%1</a>")
                                      .arg(QStringLiteral(HORALTA_REPORT_ADDRESS)));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  SetControlId(ok, 1);
  ok->setDefault(true);
  ok->setFocus();
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* lines = new QVBoxLayout;
  lines->addWidget(first);
  lines->addWidget(second);
  lines->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(du.X(8));
  top->addLayout(lines);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(du.Y(6));
  for (QLabel* line : {version, licence, report}) layout->addWidget(line);
  layout->addSpacing(du.Y(6));
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  FixDialogSize(this);
  PlaceDialog(this, du, 30, 25, parent);
}

void ShowAboutBox(Core&, QWidget* parent) {
  if (NonInteractive()) {
    WriteErrorLine(std::string("box: About: ") + kFirstLine + " " + kSecondLine + " " +
                   HORALTA_VERSION);
    return;
  }
  AboutDialog about(parent);
  about.exec();
}

}  // namespace horalta
