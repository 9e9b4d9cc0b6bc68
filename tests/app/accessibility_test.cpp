// What a screen reader gets: every control of the configuration dialog
// and of About named as its label reads, and the clock face reading out
// the time and date it shows.
#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "app/about_dialog.h"
#include "app/config_dialog.h"
#include "app/dialog_template.h"
#include "display/clock_face_widget.h"
#include "window_fixture.h"

namespace horalta::test {
namespace {

QString AccessibleName(QWidget* w) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  return iface ? iface->text(QAccessible::Name) : QString();
}

// The controls a user can act on, with the names they have.
std::vector<std::string> UnnamedControls(QWidget* dialog) {
  std::vector<std::string> faults;
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    const bool acts = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                      (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parent()));
    if (!acts || ControlIdOf(w) < 0) continue;
    const QString name = AccessibleName(w);
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char('&')))
      faults.push_back("control " + std::to_string(ControlIdOf(w)) + " named \"" +
                       name.toStdString() + "\"");
  }
  return faults;
}

class AccessibilityTest : public WindowTest {};

TEST_F(AccessibilityTest, EveryControlOfTheDialogsIsNamedAsItsLabelReads) {
  MainWindow& w = Window();
  ConfigDialog config(core_, &w);
  EXPECT_EQ(UnnamedControls(&config), std::vector<std::string>{});
  // As the label reads, without the mnemonic's mark.
  // A list reads its entry as its name on this platform; its label comes
  // through its label relation.
  QAccessibleInterface* ports = QAccessible::queryAccessibleInterface(FindControl(&config, 544));
  ASSERT_NE(ports, nullptr);
  QStringList labels;
  for (const auto& [iface, relation] : ports->relations(QAccessible::Label))
    if (relation & QAccessible::Label) labels << iface->text(QAccessible::Name);
  EXPECT_TRUE(labels.contains(QStringLiteral("Com Port:"))) << labels.join('|').toStdString();
  EXPECT_EQ(AccessibleName(FindControl(&config, 546)), "Initialize Command");
  EXPECT_EQ(AccessibleName(FindControl(&config, 564)), "Extension ->Outside 1st Dial");
  EXPECT_EQ(AccessibleName(FindControl(&config, 569)), "Use TAPI");
  EXPECT_EQ(AccessibleName(FindControl(&config, 551)), "Synchronization Interval");
  AboutDialog about(&w);
  EXPECT_EQ(UnnamedControls(&about), std::vector<std::string>{});
}

TEST_F(AccessibilityTest, TheFaceReadsTheTimeAndDateItShows) {
  MainWindow& w = Window(CompleteSettings("ShowDate=1\nCountry=0\n"));
  core_.settings.ShowDate = 1;
  core_.settings.Country = 0;  // month first
  core_.run.Now = SYSTEMTIME{1999, 5, 4, 20, 9, 59, 58, 0};
  w.Face()->RefreshDisplay(false);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w.Face());
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::Clock);
  const QString first = face->text(QAccessible::Name);
  EXPECT_TRUE(first.startsWith(QStringLiteral("9:59:58 5/20/99"))) << first.toStdString();
  EXPECT_EQ(face->text(QAccessible::Value), first);

  // A second later, the reading has moved on.
  core_.run.Now.wSecond = 59;
  w.Face()->RefreshDisplay(false);
  EXPECT_TRUE(face->text(QAccessible::Name).startsWith(QStringLiteral("9:59:59 ")))
      << face->text(QAccessible::Name).toStdString();
}

TEST_F(AccessibilityTest, ThePopupMenuOpensFromTheKeyboard) {
  MainWindow& w = Window(CompleteSettings("NoTitle=1\n"));
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
  for (const auto& k : keys) {
    QString first;
    QTimer::singleShot(0, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        first = menu->actions().value(0) ? menu->actions()[0]->text() : QString();
        menu->close();
      }
    });
    QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers);
    QApplication::sendEvent(&w, &press);
    EXPECT_EQ(first, QStringLiteral("&Synchronization...")) << int(k.key);
  }
}

TEST_F(AccessibilityTest, TabEntersARadioGroupAtItsCheckedButton) {
  MainWindow& w = Window();
  core_.settings.DialType = kDialPulse;
  ConfigDialog config(core_, &w);
  config.show();
  QApplication::processEvents();
  // From the field before the group, Tab goes to the checked "Pulse", not
  // to "Tone" before it.
  FindControl(&config, 546)->setFocus();
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(FindControl(&config, 546), &tab);
  EXPECT_EQ(ControlIdOf(QApplication::focusWidget()), 548);
}

}  // namespace
}  // namespace horalta::test
