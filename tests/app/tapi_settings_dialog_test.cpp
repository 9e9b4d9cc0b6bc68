// The "TAPI Settings" dialog on screen (offscreen): its groups, labels and
// mnemonics, nothing cut off at a large font, its commands and its context
// help, over the scripted Telephony service.
#include "telephony/tapi_settings_dialog.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/help_window.h"
#include "telephony/telephony_fixture.h"
#include "window_fixture.h"

namespace horalta::test {
namespace {

// Drives the dialog through its control numbers and checks the outcome in the settings, the
// scripted service's record of calls or the boxes put on the desktop. SetUp fills the service and
// opens Telephony; a test then adjusts core.settings or form before Make builds a dialog over
// them. Messages posted by the service wait until RunPendingTasks delivers them. Context help goes
// to a callback that records the topic instead of opening a window.
class TapiDialog : public TelephonyTest {
 protected:
  // App() comes first because no widget can exist without a QApplication. Location 1, Home,
  // carries card 7, hence the "Home card" and the "+49 (531)" number expected below. If
  // OpenTelephony fails, the fatal assertion keeps the test body from running.
  void SetUp() override {
    App();
    TelephonyTest::SetUp();
    service->locations = {{1, "Home", 49, "531", 7}, {2, "Office", 1, "303", 0}};
    service->currentLocation = 1;
    service->cards = {{7, "Home card"}};
    service->countries = {{1, 1, "United States of America"}, {49, 49, "Germany"}};
    // Lands at index 1: the fixture already holds one line, so the dialog lists two.
    service->lines.push_back(fake_telephony::Line{});
    service->lines[1].name = "Second modem";
    core.settings.Device = "Fake modem";
    ASSERT_EQ(OpenTelephony(core, nullptr), 1);
  }
  std::unique_ptr<TapiSettingsDialog> Make() {
    return std::make_unique<TapiSettingsDialog>(
        core, form, nullptr,
        [this](QWidget*, int topic, const QPoint&) { topics.push_back(topic); });
  }
  template <typename W>
  static W* Get(TapiSettingsDialog& d, int id) {
    return qobject_cast<W*>(d.Control(id));
  }

  SettingsForm form;
  std::vector<int> topics;
};

QString Plain(QString text) { return text.remove(QLatin1Char('&')).trimmed(); }

// A screen reader names every control the user acts on as its label reads,
// without the mnemonic's mark.
TEST_F(TapiDialog, EveryControlIsNamedForAScreenReader) {
  auto dialog = Make();
  std::vector<std::string> unnamed;
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    // An editable combo box has a line edit as its child; that one is left out, since the combo
    // box itself is checked.
    const bool acts = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                      (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parent()));
    if (!acts) continue;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    const QString name = iface ? iface->text(QAccessible::Name) : QString();
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char('&')))
      unnamed.push_back(w->metaObject()->className() + (": \"" + name.toStdString() + "\""));
  }
  EXPECT_EQ(unnamed, std::vector<std::string>{});
}

TEST_F(TapiDialog, KeepsItsGroupsLabelsAndMnemonicsAndCutsNothingAtALargeFont) {
  // The font belongs to the whole application, so it is put back after the loop for the tests that
  // follow.
  const QFont saved = QApplication::font();
  for (int points : {9, 16}) {
    QFont font = saved;
    font.setPointSize(points);
    // Set before Make, so the controls are built and laid out at this size.
    QApplication::setFont(font);
    SettingsForm fresh;
    form = fresh;
    auto dialog = Make();
    dialog->show();
    QApplication::processEvents();
    EXPECT_EQ(dialog->windowTitle(), "TAPI Settings");

    auto* how = Get<QGroupBox>(*dialog, 1103);
    auto* connectUsing = Get<QGroupBox>(*dialog, 1104);
    ASSERT_TRUE(how && connectUsing);
    EXPECT_EQ(how->title(), "How to Dial:");
    EXPECT_EQ(connectUsing->title(), "Connect Using:");
    for (int id : {1008, 1016, 1009, 1017, 1007, 1003})
      EXPECT_TRUE(how->isAncestorOf(dialog->Control(id))) << id;
    for (int id : {1018, 1001, 1022, 1002})
      EXPECT_TRUE(connectUsing->isAncestorOf(dialog->Control(id))) << id;
    // The groups' order, and the buttons under them.
    EXPECT_LT(how->geometry().bottom(), connectUsing->geometry().top());
    // geometry() counts from the widget's parent, so this shows the order on screen just as long
    // as the group and button 1005 share one.
    EXPECT_LT(connectUsing->geometry().bottom(), dialog->Control(1005)->geometry().top());

    EXPECT_EQ(Get<QCheckBox>(*dialog, 1008)->text(), "&Use Country Code and Area Code");
    EXPECT_EQ(Get<QLabel>(*dialog, 1016)->text(), "&Your Location:");
    // A label's mnemonic acts through its buddy: without one, Alt+Y would not move the focus to
    // 1009.
    EXPECT_EQ(Get<QLabel>(*dialog, 1016)->buddy(), dialog->Control(1009));
    EXPECT_EQ(Get<QLabel>(*dialog, 1017)->text(), "Calling Card: ");
    EXPECT_EQ(Get<QPushButton>(*dialog, 1003)->text(), "Dialing P&roperties...");
    EXPECT_EQ(Get<QLabel>(*dialog, 1018)->text(), "TAPI &Line:");
    EXPECT_EQ(Get<QLabel>(*dialog, 1018)->buddy(), dialog->Control(1001));
    EXPECT_EQ(Get<QPushButton>(*dialog, 1002)->text(), "Con&figure Line...");
    EXPECT_TRUE(Get<QPushButton>(*dialog, 1005)->isDefault());
    EXPECT_EQ(Get<QPushButton>(*dialog, 2)->text(), "Cancel");
    EXPECT_TRUE(Get<QLineEdit>(*dialog, 1007)->isReadOnly());

    // Every text fits its control, and every control lies inside the dialog.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      QString text;
      if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
      if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
      // Combo boxes leave the text empty and skip this width check, which is why the line list
      // gets its own after the loop.
      if (!text.isEmpty()) {
        EXPECT_GE(w->width(), w->sizeHint().width())
            << Plain(text).toStdString() << " at " << points << " pt";
      }
      // A control inside a group is placed relative to that group. mapTo adds the offsets up: one
      // at (10, 20) in a group at (5, 100) is tested at (15, 120).
      const QRect inDialog(w->mapTo(dialog.get(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(dialog->rect().contains(inDialog)) << w->objectName().toStdString();
    }
    auto* line = Get<QComboBox>(*dialog, 1001);
    EXPECT_EQ(line->count(), 2);
    EXPECT_EQ(line->itemText(1), "Second modem");
    EXPECT_GE(line->width(), line->sizeHint().width());
  }
  QApplication::setFont(saved);
}

TEST_F(TapiDialog, ItsCommandsRunTheDialogsSteps) {
  core.settings.UseArea = 0;
  auto dialog = Make();
  auto* useArea = Get<QCheckBox>(*dialog, 1008);
  EXPECT_FALSE(useArea->isChecked());
  EXPECT_FALSE(dialog->Control(1009)->isEnabled());
  EXPECT_FALSE(dialog->Control(1003)->isEnabled());
  EXPECT_EQ(Get<QLineEdit>(*dialog, 1007)->text(), "Home card");
  EXPECT_EQ(Get<QComboBox>(*dialog, 1009)->currentText(), "Home");

  useArea->click();
  EXPECT_TRUE(dialog->Control(1009)->isEnabled());
  EXPECT_TRUE(dialog->Control(1003)->isEnabled());
  EXPECT_EQ(service->translated.back(), "+49 (531) 555-0100");

  // Choosing the second line checks it.
  auto* line = Get<QComboBox>(*dialog, 1001);
  // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so the
  // test emits it itself.
  line->setCurrentIndex(1);
  emit line->activated(1);
  EXPECT_EQ(core.telephony->DeviceId, 1);

  Get<QPushButton>(*dialog, 1002)->click();
  EXPECT_EQ(Calls("lineConfigDialogEdit"),
            std::vector<std::string>{"lineConfigDialogEdit 1 1,2,3"});
  Get<QPushButton>(*dialog, 1003)->click();
  EXPECT_EQ(Calls("lineTranslateDialog").size(), 1u);

  EXPECT_TRUE(dialog->PressOk());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(core.settings.Device, "Second modem");
  EXPECT_EQ(core.settings.UseArea, 1);
  EXPECT_EQ(core.settings.Location, "Home");
  // The bytes expected differ from the 1,2,3 in the logged edit call, so handing the old
  // configuration back unchanged would fail here.
  EXPECT_EQ(service->setConfig, (std::vector<uint8_t>{9, 8, 7, 6}));
  EXPECT_EQ(service->setConfigDevice, 1u);
}

TEST_F(TapiDialog, AnUnusableLineKeepsItOpenAndTheEndOfACallCancelsIt) {
  auto dialog = Make();
  // Cleared once the dialog is open, so the refusal has to come from a check made on OK. DeviceId
  // -1 shows that no line was taken.
  service->lines[0].mediaModes = 0;
  EXPECT_FALSE(dialog->PressOk());
  EXPECT_EQ(core.telephony->DeviceId, -1);
  EXPECT_EQ(desktop.Boxes().back().text,
            "The selected line doesn't support DATAMODEM capabilities");

  core.telephony->CallInProgress = true;
  // The call ends before the dialog is first shown, and it must still close: after show() and a
  // round of events it is hidden and Rejected.
  EndCall(core);
  dialog->show();
  QApplication::processEvents();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// A modem plugged in while the dialog is open (the service adds a line for
// it) joins the list at its device number; the line chosen stays chosen.
TEST_F(TapiDialog, ALineAddedWhileItIsOpenJoinsTheList) {
  auto dialog = Make();
  auto* line = Get<QComboBox>(*dialog, 1001);
  ASSERT_EQ(line->count(), 2);
  // The second line is chosen, not the first, so a refill that fell back to index 0 would be
  // noticed.
  line->setCurrentIndex(1);
  emit line->activated(1);
  // Added before the message is posted: LINE_CREATE carries just the device number, 2, and the
  // name has to come from the service.
  service->lines.push_back(fake_telephony::Line{});
  service->lines[2].name = "U.S. Robotics USR5637 56K Faxmodem";
  service->Post(0, LINE_CREATE, 2);
  desktop.RunPendingTasks();
  EXPECT_EQ(core.telephony->DeviceCount, 3u);
  ASSERT_EQ(line->count(), 3);
  EXPECT_EQ(line->itemText(2), "U.S. Robotics USR5637 56K Faxmodem");
  EXPECT_EQ(line->currentIndex(), 1);
  // Gone, the dialog hears of no line any more.
  dialog.reset();
  // Device 3 raises the count from 3 to 4 with no dialog left; a handler still registered for it
  // would run on a destroyed object.
  service->Post(0, LINE_CREATE, 3);
  desktop.RunPendingTasks();
  EXPECT_EQ(core.telephony->DeviceCount, 4u);
}

// The boxes raised while the dialog is open are its own; once it is gone,
// the main window's again. Each is shown, however often the user meets it.
TEST_F(TapiDialog, ItsBoxesBelongToIt) {
  QWidget mainWindow;
  // Both start at the main window, so a box owned by the dialog can be told from one that is not.
  core.telephony->TapiWindow = core.telephony->MessageParent = &mainWindow;
  service->translateResult = LINEERR_INVALADDRESS;
  core.telephony->InRun = true;  // a run armed meanwhile shows its boxes once
  {
    auto dialog = Make();
    ASSERT_EQ(Texts(), std::vector<std::string>{"Unable to translate phone number"});
    auto* useArea = Get<QCheckBox>(*dialog, 1008);
    // Each click translates the number again and fails again: one box from opening plus two from
    // the clicks makes three, though the text is the same.
    useArea->click();
    useArea->click();
    ASSERT_EQ(desktop.Boxes().size(), 3u);
    for (const BoxCall& b : desktop.Boxes()) EXPECT_EQ(b.owner, dialog.get());
  }
  ShowSettingsDialog(core, nullptr, true);  // a call's hidden form
  ASSERT_EQ(desktop.Boxes().size(), 4u);
  EXPECT_EQ(desktop.Boxes().back().owner, &mainWindow);
}

TEST_F(TapiDialog, ContextHelpGivesEachControlItsTopic) {
  auto dialog = Make();
  // Pairs of control and topic. A label shares the topic of the control it names, as 1016 does
  // with 1009. Cancel, number 2, still reaches the callback but with topic 0, which has no page to
  // look up; a group does not reach it at all.
  const std::pair<int, int> pairs[] = {{1008, 1008}, {1009, 1009}, {1016, 1009}, {1007, 1007},
                                       {1017, 1007}, {1003, 1003}, {1001, 1001}, {1018, 1001},
                                       {1002, 1002}, {1005, 1005}, {1022, 1022}, {2, 0}};
  for (const auto& [control, topic] : pairs) {
    topics.clear();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(dialog->Control(control), &f1);
    EXPECT_EQ(topics, std::vector<int>{topic}) << control;
    if (topic != 0) {
      EXPECT_FALSE(HelpPageOfTopic(topic).isEmpty()) << topic;
    }
  }
  // The groups have none.
  topics.clear();
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(dialog->Control(1103), &f1);
  EXPECT_TRUE(topics.empty());
}

}  // namespace
}  // namespace horalta::test
