/*
 * Opens the configuration dialog over a Core with a fake desktop and a manual clock, works its
 * controls by their numeric identifiers and reads the outcome from the settings, the run state and
 * the recorded message boxes. A test fills core.settings first and calls Open after that, as the
 * dialog shows the settings it finds when it is built; PressOk writes the controls back. The
 * ConfigRules tests call the plain functions behind those steps with tables of values and no
 * window. Towards the end the circle widens: a MainWindow whose modal dialogs are answered by
 * timers, then the program's own binary run in a temporary home.
 */
#include "app/config_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/config_rules.h"
#include "app/help_window.h"
#include "dialog_checks.h"
#include "support/fake_desktop.h"
#include "support/recorded_ports.h"
#include "support/test_env.h"
#include "telephony/run_link.h"
#include "telephony/telephony.h"
#include "window_fixture.h"

namespace horalta {
namespace {

using test::App;

// The template: identifier, text, rectangle in dialog units, in tab order
// for the controls that take the focus.
struct TemplateRow {
  int id;
  const char* text;  // nullptr: an edit or a list
  int x, y, w, h;
};
// Texts are compared exactly, with the ampersands that mark the mnemonics and the blanks in front
// of "&Waiting period". Each row is looked up by its identifier and placed against the other rows;
// a row for a box that encloses controls must be listed in IsGroup as well.
constexpr TemplateRow kTemplate[] = {
    {578, "TAPI", 7, 2, 139, 26},
    {569, "Use TAP&I", 15, 12, 53, 10},
    {570, "TAPI Settin&gs", 73, 10, 66, 14},
    {572, "Modem", 7, 31, 139, 103},
    {573, "&Com Port:", 33, 45, 36, 8},
    {544, nullptr, 73, 42, 66, 53},
    {574, "&Baud Rate:", 29, 60, 41, 8},
    {545, nullptr, 73, 59, 66, 54},
    {575, "Initiali&ze Command", 13, 75, 70, 8},
    {546, nullptr, 14, 84, 125, 12},
    {576, "Dialing:", 14, 102, 25, 8},
    {547, "&Tone", 40, 101, 32, 10},
    {548, "&Pulse", 75, 101, 45, 10},
    {564, "&Extension ->Outside &1st Dial", 15, 115, 100, 10},
    {549, nullptr, 116, 114, 22, 12},
    {581, "&Host name  and  Phone number", 8, 135, 102, 8},
    {585, nullptr, 8, 144, 139, 50},
    {550, nullptr, 8, 158, 139, 12},
    {571, "Use &Multimedia Timer", 8, 174, 133, 10},
    {580, "Synchronization Inter&val", 155, 8, 76, 8},
    {551, nullptr, 232, 4, 24, 12},
    {579, "      &Waiting period", 170, 21, 60, 8},
    {552, nullptr, 232, 18, 24, 12},
    {584, "Displa&y Interrupt", 176, 34, 53, 8},
    {553, nullptr, 232, 32, 24, 12},
    {133, "/sec", 258, 34, 17, 8},
    {565, "Don't &Synchro... ", 156, 48, 63, 10},
    {554, "Don&'t Correct", 219, 48, 61, 10},
    {556, "Show &Error", 156, 59, 60, 10},
    {566, "Show &Dialog", 219, 59, 61, 10},
    {561, "Create &Log", 156, 70, 56, 10},
    {555, "&Quick hangup", 219, 70, 63, 10},
    {567, "&Update Date", 156, 81, 61, 10},
    {568, "Day of Wee&k", 219, 81, 60, 10},
    {586, "Show Date(&2)", 156, 91, 58, 10},
    {587, "&3D", 219, 91, 25, 10},
    {583, "Your PC", 155, 102, 77, 33},
    {559, "IBM &AT Compatible", 159, 112, 71, 10},
    {558, "&Others", 159, 122, 72, 10},
    {582, "OS", 236, 102, 38, 33},
    {562, "&95/98", 239, 112, 32, 10},
    {563, "&NT", 239, 123, 22, 10},
    {1, "OK", 155, 161, 50, 14},
    {2, "Cancel", 225, 161, 50, 14},
};

// QAbstractButton covers push buttons, check boxes and radio buttons alike. A widget of another
// kind, an edit or a list for example, gives an empty text. Ampersands are kept, as the template
// has them too.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return {};
}

// Each test gets a fresh set of these members. Their order matters: the link is built from core
// and telephony and so stands after them, and the dialog comes last so that it is destroyed first,
// while the core, desktop and clock it works on still exist.
class ConfigDialogTest : public ::testing::Test {
 protected:
  // App comes before any widget, since Qt needs its application object first. A TickMode of 200 is
  // a display period, which means no run is going on; the display rate test depends on that idle
  // state.
  void SetUp() override {
    App();
    core.desktop = &desktop;
    core.clock = &clock;
    core.run.TickMode = 200;
    core.settings.Configured = 2;
    core.settings.TAPI = 0;  // the modem's controls in reach
  }
  // ShownPopup searches the top-level widgets of the whole process, so a popup left open here
  // would be taken for the one of the next test.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<HelpPopup*>(w)) w->close();
    QApplication::processEvents();
  }

  // The new dialog is built before the old one is destroyed, and it shows core.settings as they
  // are at that moment. Control pointers and references taken from an earlier Open are dead
  // afterwards and must be fetched again.
  ConfigDialog& Open() {
    dialog = std::make_unique<ConfigDialog>(core);
    return *dialog;
  }
  // An unknown identifier or a control of another class records a failure and gives null. EXPECT
  // does not end the test, so T has to fit the control wherever the result is used directly.
  template <typename T = QWidget>
  T* C(int id) {
    auto* w = qobject_cast<T*>(dialog->Control(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }
  // A click toggles a check box rather than setting it, so the outcome depends on the state
  // before. On a greyed button click() does nothing, which some tests use on purpose.
  void Click(int id) { C<QAbstractButton>(id)->click(); }
  // Replaces the whole text and works on a greyed edit too, where a person could not type. Bytes
  // above 127 are taken as Latin-1.
  void Type(int id, const char* text) { C<QLineEdit>(id)->setText(QString::fromLatin1(text)); }
  bool Checked(int id) { return C<QAbstractButton>(id)->isChecked(); }
  bool Enabled(int id) { return dialog->Control(id)->isEnabled(); }
  std::vector<test::BoxCall> Boxes() const { return desktop.Boxes(); }

  test::FakeDesktop desktop;
  test::ManualClock clock;
  Core core;
  TelephonyState telephony;
  TelephonyRunLink telephonyLink{core, telephony};
  std::unique_ptr<ConfigDialog> dialog;
};

// Four horizontal units make one baseX and eight vertical ones one baseY, rounded to the nearest
// pixel with halves going up. With a base of 6 by 13, 285 * 6 / 4 = 427.5 gives 428 and 191 * 13 /
// 8 = 310.375 gives 310.
TEST(DialogUnits, ConvertWithRoundingFromTheBaseUnits) {
  struct Case {
    DialogUnits du;
    int x, y, w, h;
    QRect px;
  };
  const Case cases[] = {
      {{6, 13}, 285, 191, 50, 14, QRect(428, 310, 75, 23)},
      {{6, 13}, 7, 2, 139, 26, QRect(11, 3, 209, 42)},
      {{7, 15}, 8, 14, 1, 1, QRect(14, 26, 2, 2)},
      {{5, 12}, 0, 0, 4, 8, QRect(0, 0, 5, 12)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QRect(c.du.X(c.x), c.du.Y(c.y), c.du.X(c.w), c.du.Y(c.h)), c.px);
    EXPECT_EQ(c.du.ToPixels(c.w, c.h), c.px.size());
  }
}

// The enclosing boxes overlap what they hold, so the comparison of pairs leaves them out and they
// are checked for containment instead.
bool IsGroup(int id) { return id == 578 || id == 572 || id == 583 || id == 582; }

// A control's rectangle in the template; a list's is its field's (the
// template's height is that of the opened list).
QRect TemplateRect(const TemplateRow& r) {
  // List 544 then ends at 42 + 12 - 1 = 53, above list 545, which starts at 59. With its template
  // height of 53 it would end at 94, and the order of the two would go unchecked.
  const bool list = r.id == 544 || r.id == 545 || r.id == 585;
  return QRect(r.x, r.y, r.w, list ? 12 : r.h);
}

// mapTo carries the corner through whatever parents lie between into the dialog's coordinates. The
// widget's own position counts from its direct parent and could not be compared across groups.
QRect ShownRect(QWidget* w, QWidget* dialog) {
  return QRect(w->mapTo(dialog, QPoint()), w->size());
}

// Both ends belong to their range, as right() and bottom() of a QRect give the last unit inside
// it: 0 to 9 and 10 to 19 do not overlap, 0 to 10 and 10 to 19 do.
bool Overlap(int a0, int a1, int b0, int b1) { return a0 <= b1 && b0 <= a1; }

TEST_F(ConfigDialogTest, ControlsFollowTheTemplateInTabOrder) {
  ConfigDialog& d = Open();
  EXPECT_EQ(d.windowTitle(), "Configuration");
  EXPECT_EQ(d.Units().baseX, DialogUnitsOf(d.font()).baseX);
  // A layout settles its widgets when the dialog is shown and its events have run; the rectangles
  // compared below are read after that.
  d.show();
  QApplication::processEvents();
  for (const TemplateRow& row : kTemplate) {
    QWidget* w = d.Control(row.id);
    ASSERT_NE(w, nullptr) << row.id;
    EXPECT_EQ(ControlIdOf(w), row.id);
    if (row.text) {
      EXPECT_EQ(TextOf(w).toStdString(), row.text) << row.id;
    }
  }
  // The layout keeps the template's arrangement: what lies wholly above
  // another control there (in a shared column) is above it here, what lies
  // left of it in a shared row is left of it, and each group holds what it
  // holds there.
  for (const TemplateRow& a : kTemplate) {
    for (const TemplateRow& b : kTemplate) {
      // The loops visit each pair in both orders, so testing "above" and "left of" covers "below"
      // and "right of" as well.
      if (&a == &b || IsGroup(a.id) || IsGroup(b.id)) continue;
      const QRect ta = TemplateRect(a), tb = TemplateRect(b);
      const QRect sa = ShownRect(d.Control(a.id), &d), sb = ShownRect(d.Control(b.id), &d);
      if (ta.bottom() < tb.top() && Overlap(ta.left(), ta.right(), tb.left(), tb.right())) {
        // Only the centres have to keep the order, which leaves the layout free to give the
        // controls other heights and gaps than the template's.
        EXPECT_LT(sa.center().y(), sb.center().y()) << a.id << " above " << b.id;
      }
      // For example label 573 ends at 33 + 36 - 1 = 68, before list 544 at 73, and their rows 45
      // to 52 and 42 to 53 overlap: the label must be shown left of the list.
      if (ta.right() < tb.left() && Overlap(ta.top(), ta.bottom(), tb.top(), tb.bottom())) {
        EXPECT_LT(sa.center().x(), sb.center().x()) << a.id << " left of " << b.id;
      }
    }
  }
  for (const TemplateRow& g : kTemplate) {
    if (!IsGroup(g.id)) continue;
    const QRect shownGroup = ShownRect(d.Control(g.id), &d);
    for (const TemplateRow& c : kTemplate) {
      // What a group holds is worked out from the rectangles, not listed. Group 583 covers 155 to
      // 231 across and 102 to 134 down, and so takes in 559 and 558 but not 562, which starts at
      // 239.
      if (IsGroup(c.id) || !QRect(g.x, g.y, g.w, g.h).contains(TemplateRect(c))) continue;
      EXPECT_TRUE(shownGroup.contains(ShownRect(d.Control(c.id), &d))) << c.id << " in " << g.id;
    }
  }
  // A dialog of one size: no maximize button.
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(d.windowFlags() & Qt::WindowContextHelpButtonHint);

  // The labels without an identifier.
  int unnamed = 0;
  for (QLabel* l : d.findChildren<QLabel*>())
    if (ControlIdOf(l) < 0 && (l->text() == "day" || l->text() == "sec")) ++unnamed;
  EXPECT_EQ(unnamed, 2);

  std::vector<int> order;
  QWidget* first = d.Control(569);
  QWidget* w = first;
  // The focus chain is a ring, so the walk ends when it is back at 569. The limit of 100 stops it
  // should the ring return to another widget instead.
  do {
    // In the chain, whether Tab stops there now or not: Tab enters a radio
    // group at its checked button only.
    if (ControlIdOf(w) >= 0 && w->focusPolicy() != Qt::NoFocus) order.push_back(ControlIdOf(w));
    w = w->nextInFocusChain();
  } while (w != first && order.size() < 100);
  // This is the order of kTemplate with labels and group boxes left out: 581, for instance, drops
  // out between 549 and 585.
  const std::vector<int> want = {569, 570, 544, 545, 546, 547, 548, 564, 549, 585, 550,
                                 571, 551, 552, 553, 565, 554, 556, 566, 561, 555, 567,
                                 568, 586, 587, 559, 558, 562, 563, 1,   2};
  EXPECT_EQ(order, want);

  // Neither button is the default; labels lead to their fields.
  EXPECT_FALSE(C<QPushButton>(1)->isDefault());
  // A push button in a QDialog is auto-default unless that is switched off, and would then become
  // the default as soon as it has the focus.
  EXPECT_FALSE(C<QPushButton>(1)->autoDefault());
  EXPECT_FALSE(C<QPushButton>(2)->isDefault());
  EXPECT_EQ(C<QLabel>(573)->buddy(), d.Control(544));
  EXPECT_EQ(C<QLabel>(584)->buddy(), d.Control(553));
  EXPECT_EQ(C<QLabel>(581)->buddy(), d.Control(585));
}

// At the desktop's font, and at a much larger one: every label, box and
// button has room for its whole text, nothing overlaps, and every list
// shows all its entries. HORALTA_SCREENSHOT_DIR keeps a picture of each.
TEST_F(ConfigDialogTest, EveryTextHasRoomAtTheDesktopsFont) {
  const QFont desktopFont = QApplication::font();
  // 0 keeps the desktop's own size, because setPointSize is skipped for it.
  for (int points : {0, 16}) {
    SCOPED_TRACE(points);
    QFont font = desktopFont;
    if (points > 0) font.setPointSize(points);
    // The font has to be in place before Open, since the dialog is laid out with the font it is
    // built under.
    QApplication::setFont(font);
    ConfigDialog& d = Open();
    EXPECT_EQ(test::TextsWithoutRoom(&d), std::vector<std::string>{});
    EXPECT_EQ(test::OverlappingControls(&d), std::vector<std::string>{});
    if (const char* dir = std::getenv("HORALTA_SCREENSHOT_DIR")) {
      d.grab().save(QString::fromLocal8Bit(dir) +
                    QStringLiteral("/configuration-%1.png").arg(font.pointSize()));
    }
    // Destroyed before the font changes again, so that no living dialog gets laid out anew in
    // between.
    dialog.reset();
  }
  // The font belongs to the application, and tests that run after this one would otherwise get the
  // 16 points.
  QApplication::setFont(desktopFont);
}

// The checks above see what they look for: controls placed at fixed
// rectangles too small for their texts, over each other.
TEST(DialogChecks, SeeAClippedTextAndControlsOverEachOther) {
  App();
  QDialog d;
  auto* box = new QCheckBox(QStringLiteral("Don't &Synchro... "), &d);
  SetControlId(box, 565);
  box->setGeometry(0, 0, 30, 8);
  auto* label = new QLabel(QStringLiteral("&Extension ->Outside &1st Dial"), &d);
  SetControlId(label, 564);
  label->setGeometry(10, 2, 40, 20);
  auto* group = new QGroupBox(QStringLiteral("Modem"), &d);
  SetControlId(group, 572);
  group->setGeometry(0, 40, 8, 8);
  d.resize(200, 100);
  const std::vector<std::string> clipped = test::TextsWithoutRoom(&d);
  // Looks for the identifier at the very start of a message; the blank after it keeps a shorter
  // number from matching a longer one.
  auto has = [&](const char* id) {
    for (const std::string& f : clipped)
      if (f.rfind(std::string("control ") + id + " ", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has("565") && has("564") && has("572")) << testing::PrintToString(clipped);
  // One pair only: the box covers 0 to 29 by 0 to 7 and the label 10 to 49 by 2 to 21, so they
  // share 10 to 29 by 2 to 7. The group starts at 40 down, clear of both.
  EXPECT_EQ(test::OverlappingControls(&d), std::vector<std::string>{"565 and 564"});
}

TEST_F(ConfigDialogTest, TheThreeListsCarryTheirEntriesAndData) {
  Open();
  QComboBox* com = C<QComboBox>(544);
  ASSERT_EQ(com->count(), 4);
  // Each port with where it leads (here: nowhere, as in every test).
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(com->itemText(i),
              QStringLiteral("COM%1: /nonexistent/horalta-com%1, nothing there").arg(i + 1));
  QComboBox* baud = C<QComboBox>(545);
  EXPECT_FALSE(baud->isEditable());
  ASSERT_EQ(baud->count(), 3);
  // The data carries the speed itself, not a position, and it is the speed that ends up in the
  // settings: choosing entry 0 stores 1200.
  const int speeds[] = {1200, 2400, 9600};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(baud->itemText(i), QString::number(speeds[i]));
    EXPECT_EQ(baud->itemData(i).toInt(), speeds[i]);
  }
  QComboBox* service = C<QComboBox>(585);
  EXPECT_TRUE(service->isEditable());
  ASSERT_EQ(service->count(), 5);
  EXPECT_EQ(service->itemText(0), "[USA] - NlST (National Inst. of Standards & Technology)");
  EXPECT_EQ(service->itemText(4), "[Austria] - TUG (Technical University of Graz)");
  // Here the data equals the position, which is also the value of Country and the index into Host.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(service->itemData(i).toInt(), i);
}

// The COM ports are named for the devices they lead to, the console is not
// offered, and a modem plugged in while the dialog is open gets its name.
TEST_F(ConfigDialogTest, TheComPortsAreNamedForTheirDevicesAndFollowThemComingAndGoing) {
  const std::string dir = test::MakeTempDir("config-ports");
  const std::string recording = dir + "/serial-devices";
  // Written under another name and renamed over the recording, because the dialog may read it
  // whenever events run. It then sees the old list or the new one whole. The stream is a
  // temporary, closed and flushed at the end of its statement, before the rename.
  auto record = [&](const std::string& text) {
    std::ofstream(recording + ".new") << text;
    std::filesystem::rename(recording + ".new", recording);
  };
  record(test::kConsole + "\n" + test::kOnBoardUart);
  setenv("HORALTA_SERIAL_DEVICES", recording.c_str(), 1);
  setenv("HORALTA_COM1", "/nonexistent/dev/ttyS0", 1);  // as if COM1 were the console
  setenv("HORALTA_COM2", "/nonexistent/dev/ttyS1", 1);
  setenv("HORALTA_COM3", "/dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00", 1);
  core.settings.Com = 2;
  Open();
  QComboBox* com = C<QComboBox>(544);
  // An entry that is disabled in the list's model stays visible but cannot be picked.
  auto offered = [&](int i) {
    return qobject_cast<QStandardItemModel*>(com->model())->item(i)->isEnabled();
  };
  EXPECT_EQ(com->itemText(0), "COM1: /nonexistent/dev/ttyS0, the system console: not a modem");
  EXPECT_FALSE(offered(0));
  EXPECT_EQ(com->itemText(1), "COM2: Serial port ttyS1");
  EXPECT_EQ(com->itemText(2),
            "COM3: /dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00, nothing there");
  EXPECT_TRUE(offered(1) && offered(2));
  // Typing a port's short name chooses it.
  com->lineEdit()->setText("com3");
  // setText does not send textEdited, which Qt keeps for changes made by the user, so the test
  // sends it by hand.
  emit com->lineEdit()->textEdited("com3");
  EXPECT_EQ(com->currentIndex(), 2);

  record(test::kConsole + "\n" + test::kOnBoardUart + "\n" + test::kUsbModem);
  QElapsedTimer waited;
  waited.start();
  // Nothing tells the dialog about the new device; it has to notice while events run. The loop
  // allows 20 seconds for that and ends as soon as the entry has its new name.
  while (!com->itemText(2).contains("U.S. Robotics") && waited.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(com->itemText(2), "COM3: U.S. Robotics USR5637 56K Faxmodem (ttyACM0)");
  EXPECT_EQ(com->currentIndex(), 2);
  // The dialog goes before the variables are put back, so it cannot follow that change as well.
  dialog.reset();
  // The paths of the first three ports go back to what the other tests expect of their entries.
  // COM4 was not changed here.
  for (int n = 1; n <= 3; ++n)
    setenv(("HORALTA_COM" + std::to_string(n)).c_str(),
           ("/nonexistent/horalta-com" + std::to_string(n)).c_str(), 1);
  setenv("HORALTA_SERIAL_DEVICES", "/nonexistent/horalta-serial-devices", 1);
  test::RemoveTree(dir);
}

TEST_F(ConfigDialogTest, OpeningShowsTheSettings) {
  Settings& s = core.settings;
  s.Com = 3;
  s.Baud = 2400;
  s.Country = 3;
  s.Host[3] = "49-531-512038";
  s.DialType = kDialPulse;
  s.Machine = kMachineIbm;
  s.OS = kOs95;
  s.MmTimer = 0;
  s.Options = {1, 0, 1, 0, 1, 0, 1, 0, 0};
  s.ShowDate = 1;
  s.ThreeD = 0;
  s.Command = "AT&F";
  s.Line = "9,";
  s.Interval = 14;
  s.Wait = 60;
  s.Interrupt = 10;
  s.TAPI = 0;
  Open();
  // Com counts from 1 and the list from 0, so port 3 is entry 2. A Com of 0 means no port and
  // gives -1, as the next test shows.
  EXPECT_EQ(C<QComboBox>(544)->currentIndex(), 2);
  EXPECT_EQ(C<QComboBox>(545)->currentData().toInt(), 2400);
  EXPECT_EQ(C<QComboBox>(585)->currentIndex(), 3);
  EXPECT_EQ(C<QLineEdit>(550)->text(), "49-531-512038");
  EXPECT_TRUE(Checked(548));
  EXPECT_FALSE(Checked(547));
  EXPECT_TRUE(Checked(559));
  EXPECT_TRUE(Enabled(562));
  EXPECT_TRUE(Checked(562));
  EXPECT_FALSE(Checked(563));
  EXPECT_FALSE(Checked(571));
  // The first eight fields of Options have a box each, in the order of kOptionBoxes. The ninth is
  // the weekday style, which box 568 shows only as on or off.
  const bool options[] = {true, false, true, false, true, false, true, false};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(Checked(kOptionBoxes[i]), options[i]) << i;
  EXPECT_FALSE(Checked(568));
  EXPECT_TRUE(Checked(586));
  EXPECT_FALSE(Checked(587));
  EXPECT_EQ(C<QLineEdit>(546)->text(), "AT&F");
  EXPECT_EQ(C<QLineEdit>(549)->text(), "9,");
  EXPECT_EQ(C<QLineEdit>(551)->text(), "14");
  EXPECT_EQ(C<QLineEdit>(552)->text(), "60");
  EXPECT_EQ(C<QLineEdit>(553)->text(), "10");
  EXPECT_FALSE(Checked(569));
}

// Opening alone already writes to core.settings: a DialType of 0 becomes tone and an OS of 0
// becomes NT, before any OK. The kind of PC gets no such default, so neither of its buttons is
// marked, and the OS buttons stay greyed and unmarked.
TEST_F(ConfigDialogTest, OpeningWithoutChoicesFillsTheGaps) {
  Settings& s = core.settings;
  s.Com = 0;
  s.DialType = 0;
  s.Machine = 0;
  s.OS = 0;
  Open();
  EXPECT_EQ(C<QComboBox>(544)->currentIndex(), -1);
  EXPECT_EQ(s.DialType, kDialTone);
  EXPECT_TRUE(Checked(547));
  EXPECT_EQ(s.OS, kOsNt);
  EXPECT_FALSE(Checked(559));
  EXPECT_FALSE(Checked(558));
  EXPECT_FALSE(Enabled(562));
  EXPECT_FALSE(Enabled(563));
  EXPECT_FALSE(Checked(562));
  EXPECT_FALSE(Checked(563));
}

// With TAPI on, the outside-line edit is off whatever its box says. With TAPI off the modem's
// controls are on and the edit follows the box.
TEST(ConfigRules, TelephonyRule) {
  struct Case {
    bool tapi, outside;
    ModemControlsEnabled want;
  };
  const Case cases[] = {
      {true, true, {true, false, false}},
      {true, false, {true, false, false}},
      {false, true, {false, true, true}},
      {false, false, {false, true, false}},
  };
  for (const Case& c : cases) {
    const ModemControlsEnabled e = TelephonyRule(c.tapi, c.outside);
    EXPECT_EQ(e.tapiSettings, c.want.tapiSettings);
    EXPECT_EQ(e.modem, c.want.modem);
    EXPECT_EQ(e.outsideLine, c.want.outsideLine);
  }
}

TEST_F(ConfigDialogTest, UseTapiGreysTheModemGroupAndTheOutsideLine) {
  core.settings.TAPI = 1;
  // Options[0] is box 564. It is ticked here, and still its edit 549 has to be greyed while TAPI
  // is on.
  core.settings.Options[0] = 1;
  Open();
  const int modem[] = {572, 573, 574, 575, 576, 544, 545, 546, 547, 548, 564};
  EXPECT_TRUE(Enabled(570));
  for (int id : modem) EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_FALSE(Enabled(549));
  // Labels and fields outside the group stay as they are.
  EXPECT_TRUE(Enabled(585));
  EXPECT_TRUE(Enabled(571));

  Click(569);  // cleared, with the outside-line box ticked
  EXPECT_FALSE(Enabled(570));
  for (int id : modem) EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_TRUE(Enabled(549));

  Click(564);  // the outside line cleared: its edit follows
  EXPECT_FALSE(Enabled(549));
  Click(569);
  Click(564);  // with TAPI the box is greyed: a click does nothing
  EXPECT_FALSE(Checked(564));
  EXPECT_FALSE(Enabled(549));
  Click(569);  // cleared again: the edit follows the box as it is now
  EXPECT_FALSE(Enabled(549));
}

TEST_F(ConfigDialogTest, OsButtonsFollowTheKindOfPcAndThePendingChoice) {
  core.settings.Machine = kMachinePc98;
  core.settings.OS = kOsNt;
  Open();
  EXPECT_FALSE(Enabled(562));
  // The stored choice of NT is kept but not marked while the buttons are greyed; choosing 559
  // below brings it out.
  EXPECT_FALSE(Checked(563));
  Click(559);
  EXPECT_TRUE(Enabled(562));
  EXPECT_TRUE(Enabled(563));
  EXPECT_TRUE(Checked(563));
  Click(562);
  Click(558);  // disabled, the marks stay
  EXPECT_FALSE(Enabled(562));
  EXPECT_TRUE(Checked(562));
  EXPECT_FALSE(Checked(559));
  Click(559);  // back with the last choice
  EXPECT_TRUE(Checked(562));
  EXPECT_FALSE(Checked(563));
  // OK takes the checked button, greyed or not.
  Click(558);
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(core.settings.OS, kOs95);
  EXPECT_EQ(core.settings.Machine, kMachinePc98);
}

TEST_F(ConfigDialogTest, ChoosingAServiceShowsItsStoredNumber) {
  core.settings.Host = {"1-303-4944774", "31-15", "32-2-3730320", "49-531-512038", ""};
  Open();
  QComboBox* service = C<QComboBox>(585);
  Type(550, "777");
  service->setCurrentIndex(2);
  EXPECT_EQ(C<QLineEdit>(550)->text(), "32-2-3730320");
  service->setCurrentIndex(4);
  EXPECT_EQ(C<QLineEdit>(550)->text(), "");
  // Typing the name of an entry chooses it; other text chooses nothing.
  QLineEdit* typed = service->lineEdit();
  typed->setText(QString());
  // The match ignores case: this text in small letters finds entry 2.
  typed->insert(QStringLiteral("[belgium] - rob (royal observatory of belgium)"));
  EXPECT_EQ(service->currentIndex(), 2);
  typed->selectAll();
  typed->insert(QStringLiteral("somewhere else"));
  EXPECT_EQ(service->currentIndex(), 2);
  Type(550, "32-2-0000");
  Click(558);
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(core.settings.Country, 2);
  EXPECT_EQ(core.settings.Host[2], "32-2-0000");
  // The 777 typed for service 0 is gone, since choosing another service overwrote the edit. At OK
  // only the number of the service then chosen is taken, so Host[0] keeps its old value.
  EXPECT_EQ(core.settings.Host[0], "1-303-4944774");
}

TEST_F(ConfigDialogTest, OkWithoutAKindOfPcKeepsTheDialogOpenAndTheChoicesBeforeItApplied) {
  Settings& s = core.settings;
  s.Configured = 0;
  s.Machine = 0;
  s.TAPI = 1;
  s.MmTimer = 1;
  s.DialType = kDialTone;
  s.OS = kOsNt;
  Open();
  Click(569);  // TAPI off
  Click(571);  // multimedia timer off
  Click(548);  // pulse
  Click(565);  // Options field 2: not applied yet
  Type(546, "ATX3");
  Type(551, "3");
  // OK works in a fixed order: TAPI, the multimedia timer, the dialing and the OS are stored, then
  // the kind of PC is asked for. Without one it stops there, so the options, the command, the
  // interval and Configured keep their old values.
  EXPECT_FALSE(dialog->PressOk());
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Horalta");
  EXPECT_EQ(boxes[0].text, "Select your PC.");
  EXPECT_EQ(boxes[0].icon, BoxIcon::Warning);
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(s.TAPI, 0);
  EXPECT_EQ(s.MmTimer, 0);
  EXPECT_EQ(s.DialType, kDialPulse);
  EXPECT_EQ(s.OS, kOsNt);
  EXPECT_EQ(s.Options[1], 0);
  EXPECT_EQ(s.Command, "ATZ");
  EXPECT_EQ(s.Interval, 7);
  EXPECT_EQ(s.Configured, 0);

  // Cancel now: the first four stay changed.
  Click(2);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(s.TAPI, 0);
  EXPECT_EQ(s.DialType, kDialPulse);
  EXPECT_EQ(s.Configured, 0);

  // A new dialog on the same settings; choosing a kind of PC is all that was missing, and only now
  // does Configured become 1.
  Open();
  Click(558);
  Click(1);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(s.Machine, kMachinePc98);
  EXPECT_EQ(s.Configured, 1);
}

TEST_F(ConfigDialogTest, OkAppliesEveryControl) {
  Settings& s = core.settings;
  s.Machine = kMachinePc98;
  s.TAPI = 0;
  s.Com = 1;
  s.Baud = 9600;
  core.run.WaitCounter = 4;
  core.log.RunSucceeded = true;
  Open();
  C<QComboBox>(544)->setCurrentIndex(1);
  C<QComboBox>(545)->setCurrentIndex(0);
  Type(546, "AT&F E0");
  Click(564);
  Type(549, "9,");
  C<QComboBox>(585)->setCurrentIndex(3);
  Type(550, "49-531-512038W");
  Type(551, "21");
  Type(552, "45");
  Type(553, "2");
  for (int id : {565, 554, 555, 556, 561, 566, 567}) Click(id);
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(s.Com, 2);
  // Port and speed are held twice, in the settings and in core.serial, and OK has to change both.
  EXPECT_EQ(core.serial.portNumber, 2);
  EXPECT_EQ(s.Baud, 1200);
  EXPECT_EQ(core.serial.baud, 1200);
  EXPECT_EQ(s.Command, "AT&F E0");
  EXPECT_EQ(s.Line, "9,");
  EXPECT_EQ(s.Country, 3);
  EXPECT_EQ(s.Host[3], "49-531-512038W");
  EXPECT_EQ(s.Interval, 21);
  EXPECT_EQ(s.Wait, 45);
  EXPECT_EQ(s.Interrupt, 2);
  // The period is 1000 ms divided by the displays per second: 1000 / 2 = 500.
  EXPECT_EQ(s.DisplayPeriod, 500);
  // One click inverts a box, so the fields that end at 0 had started at 1. The ninth keeps its 2,
  // as box 568 was not touched.
  EXPECT_EQ((std::array<int, 9>{1, 1, 1, 1, 0, 0, 0, 0, 2}), s.Options);
  // OK also starts the run state afresh: the counter goes from 4 back to 1 and the success noted
  // before is cleared.
  EXPECT_EQ(core.run.WaitCounter, 1);
  EXPECT_FALSE(core.log.RunSucceeded);
  EXPECT_FALSE(core.run.SyncDue) << "Don't Synchro... is ticked";
  EXPECT_EQ(s.Configured, 1);
}

TEST_F(ConfigDialogTest, SyncDueFollowsTheNewInterval) {
  core.settings.Machine = kMachinePc98;
  // Cleared first, so that the value checked below can only come from opening and confirming the
  // dialog.
  core.run.SyncDue = false;
  Open();
  ASSERT_TRUE(dialog->PressOk());
  // No synchronization on record: due, as Don't Synchro... is clear.
  EXPECT_TRUE(core.run.SyncDue);
}

TEST_F(ConfigDialogTest, TextsAreCutToTheirBuffers) {
  core.settings.Machine = kMachinePc98;
  Open();
  // Without this box ticked OK would not take the outside line at all, and its cut could not be
  // seen.
  Click(564);
  Type(546, std::string(100, 'A').c_str());
  Type(549, std::string(50, '9').c_str());
  // Digits only, so that the number passes the dial string check and just its length is at stake:
  // 58 of the 70 are kept.
  Type(550, std::string(70, '5').c_str());
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(core.settings.Command, std::string(78, 'A'));
  EXPECT_EQ(core.settings.Line, std::string(38, '9'));
  EXPECT_EQ(core.settings.Host[0], std::string(58, '5'));
}

// The modem's commands are bytes: whatever the file holds comes back from
// the dialog byte for byte, valid UTF-8 or not.
TEST_F(ConfigDialogTest, CommandAndLineBytesComeBackUnchanged) {
  Settings& s = core.settings;
  s.Machine = kMachinePc98;
  s.Options[0] = 1;  // the outside line is taken at OK
  // Only the second text is valid UTF-8; the others hold lone or broken bytes. A conversion
  // through UTF-8 on the way in or out would replace those and fail the comparison.
  const std::string texts[] = {"AT&F\xE9\xFFS0=0\x80", "ATZ \xC3\xA9", "AT\xC3(\xA0", "9\xA7,"};
  for (const std::string& text : texts) {
    s.Command = text;
    s.Line = text;
    Open();
    ASSERT_TRUE(dialog->PressOk());
    EXPECT_EQ(s.Command, text);
    EXPECT_EQ(s.Line, text);
  }
}

// Allowed are digits, the capitals A to D, P, T and W, and signs such as the hyphen, the comma and
// the star; an empty text fails. The colon and E are the characters right after 9 and D, so they
// catch a range that reaches one too far.
TEST(ConfigRules, DialStringCheck) {
  struct Case {
    const char* text;
    bool passes;
  };
  const Case cases[] = {
      {"1-303-4944774", true},
      {"0,49-531-512038", true},
      {"ADPTW", true},
      {"*70,!#$?@", true},
      {"BCD0123456789", true},
      {"", false},
      {"49 531", false},
      {"49-531a", false},
      {"49:531", false},
      {"E", false},
      {"p", false},
      {"+49", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PassesDialStringCheck(c.text), c.passes) << c.text;
}

TEST_F(ConfigDialogTest, ANumberFailingTheCheckIsDroppedSilently) {
  // The empty text is refused like the others, so a stored number cannot be erased through the
  // dialog.
  const char* refused[] = {"303 494", "303-494x", "303:494", ""};
  for (const char* text : refused) {
    core.settings.Machine = kMachinePc98;
    core.settings.Host[0] = "1-303-4944774";
    Open();
    Type(550, text);
    ASSERT_TRUE(dialog->PressOk());
    EXPECT_EQ(core.settings.Host[0], "1-303-4944774") << text;
  }
  EXPECT_TRUE(Boxes().empty());
}

// The interval is held to 0 to 99, the wait to 10 to 999 and the interrupt to 1 to 10, so 5000
// becomes 99, 999 and 10. Blanks around a number are accepted. A text that is no number, a
// negative one or one too large for 32 bits reads as 0 and ends at the lower bounds 0, 10 and 1.
TEST(ConfigRules, TimingEditsAreReadAndClamped) {
  struct Case {
    const char* text;
    int interval, wait, interrupt;
  };
  const Case cases[] = {
      {"150", 99, 150, 10},  {"3", 3, 10, 3},  {"0", 0, 10, 1},           {"x", 0, 10, 1},
      {"", 0, 10, 1},        {"-5", 0, 10, 1}, {" 12 ", 12, 12, 10},      {"12a", 0, 10, 1},
      {"5000", 99, 999, 10}, {"4", 4, 10, 4},  {"99999999999", 0, 10, 1},
  };
  for (const Case& c : cases) {
    const uint32_t v = ReadUnsigned(c.text);
    EXPECT_EQ(CleanInterval(v), c.interval) << c.text;
    EXPECT_EQ(CleanWait(v), c.wait) << c.text;
    EXPECT_EQ(CleanInterrupt(v), c.interrupt) << c.text;
  }
}

TEST_F(ConfigDialogTest, DisplayRateAppliesAtOnceOnlyWhenIdle) {
  core.settings.Machine = kMachinePc98;
  Open();
  Type(553, "4");
  ASSERT_TRUE(dialog->PressOk());
  // Four displays a second make 1000 / 4 = 250 ms. Being idle, the program takes the new period
  // into TickMode and the running timer at once.
  EXPECT_EQ(core.settings.DisplayPeriod, 250);
  EXPECT_EQ(core.run.TickMode, 250);
  EXPECT_EQ(desktop.TimerPeriod(), 250);

  // During a run the new period waits for the run's end.
  core.run.TickMode = kModeArmed;
  Open();
  Type(553, "letter");
  ASSERT_TRUE(dialog->PressOk());
  // "letter" reads as 0 and is raised to 1, which makes a period of 1000 ms; the timer still runs
  // at 250.
  EXPECT_EQ(core.settings.Interrupt, 1);
  EXPECT_EQ(core.settings.DisplayPeriod, 1000);
  EXPECT_EQ(core.run.TickMode, kModeArmed);
  EXPECT_EQ(desktop.TimerPeriod(), 250);
}

// Ticking turns black into the button face and clearing turns the button face into black. Any
// other colour stays, and so does one that already fits the box.
TEST(ConfigRules, ThreeDColourRule) {
  struct Case {
    bool ticked;
    uint32_t color, want;
  };
  const Case cases[] = {
      {false, kButtonFaceColor, 0},
      {true, 0, kButtonFaceColor},
      {false, 0x0000FF, 0x0000FF},
      {true, 0x0000FF, 0x0000FF},
      {false, 0, 0},
      {true, kButtonFaceColor, kButtonFaceColor},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ColorAfter3DChange(c.ticked, c.color, kButtonFaceColor), c.want);
  // The desktop's own button face trades places with black, not the grey.
  EXPECT_EQ(ColorAfter3DChange(false, 0x00EFEFEF, 0x00EFEFEF), 0u);
  EXPECT_EQ(ColorAfter3DChange(true, 0, 0x00EFEFEF), 0x00EFEFEFu);
  // With another face passed in, the usual grey is a colour like any other and is left alone.
  EXPECT_EQ(ColorAfter3DChange(false, kButtonFaceColor, 0x00EFEFEF), kButtonFaceColor);
}

TEST_F(ConfigDialogTest, ThreeDRoundTripRebuildsTheFace) {
  Settings& s = core.settings;
  s.Machine = kMachinePc98;
  s.ThreeD = 1;
  s.Color = kButtonFaceColor;
  int rebuilt = 0;
  // Every Open gives a new dialog, so the callback has to be set again each time; the counter runs
  // on across them.
  Open().onFaceChanged = [&] { ++rebuilt; };
  // Cleared so that only OK can be what sets it again.
  core.run.RedrawAll = false;
  Click(587);
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(s.ThreeD, 0);
  EXPECT_EQ(s.Color, 0u);
  EXPECT_EQ(rebuilt, 1);
  EXPECT_TRUE(core.run.RedrawAll);

  Open().onFaceChanged = [&] { ++rebuilt; };
  Click(587);
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(s.ThreeD, 1);
  EXPECT_EQ(s.Color, kButtonFaceColor);
  EXPECT_EQ(rebuilt, 2);

  // Nothing changed: no rebuild.
  Open().onFaceChanged = [&] { ++rebuilt; };
  core.run.RedrawAll = false;
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(rebuilt, 2);
  EXPECT_FALSE(core.run.RedrawAll);
}

TEST_F(ConfigDialogTest, DayOfWeekRoundTripRestoresTheStyleRead) {
  struct Case {
    int field9, lastStyle, restored;
  };
  // The style from the file: 1 (two letters) or 2; a file with 0 gives 2.
  const Case cases[] = {{1, 1, 1}, {2, 2, 2}, {0, 2, 2}};
  for (const Case& c : cases) {
    Settings& s = core.settings;
    s.Machine = kMachinePc98;
    s.Options[8] = c.field9;
    s.LastWeekdayStyle = c.lastStyle;
    int rebuilt = 0;
    // A style that is on needs a first dialog to switch it off, and the dialog after this block
    // switches it back on. LastWeekdayStyle remembers which style to restore, as the 0 in
    // Options[8] no longer tells.
    if (c.field9 != 0) {
      Open().onFaceChanged = [&] { ++rebuilt; };
      Click(568);
      ASSERT_TRUE(dialog->PressOk());
      EXPECT_EQ(s.Options[8], 0);
    }
    Open().onFaceChanged = [&] { ++rebuilt; };
    EXPECT_FALSE(Checked(568));
    Click(568);
    ASSERT_TRUE(dialog->PressOk());
    EXPECT_EQ(s.Options[8], c.restored);
    // Two changes, off and on again, rebuild twice; the row that starts at 0 skips the first and
    // rebuilds once.
    EXPECT_EQ(rebuilt, c.field9 != 0 ? 2 : 1);
  }
}

TEST_F(ConfigDialogTest, ShowDateChangeRebuildsTheFace) {
  core.settings.Machine = kMachinePc98;
  int rebuilt = 0;
  Open().onFaceChanged = [&] { ++rebuilt; };
  Click(586);
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(core.settings.ShowDate, 1);
  EXPECT_EQ(rebuilt, 1);
}

TEST_F(ConfigDialogTest, TheOutsideLineIsTakenOnlyWithItsBoxTicked) {
  Settings& s = core.settings;
  s.Machine = kMachinePc98;
  s.Line = "0,";
  s.Options[0] = 0;
  Open();
  Type(549, "8,");  // greyed, but changed
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(s.Line, "0,");

  Open();
  Click(564);
  Type(549, "8,");
  ASSERT_TRUE(dialog->PressOk());
  EXPECT_EQ(s.Options[0], 1);
  EXPECT_EQ(s.Line, "8,");
}

TEST_F(ConfigDialogTest, CancelEscapeAndTheCloseBoxChangeNothing) {
  Settings& s = core.settings;
  s.Machine = kMachinePc98;
  s.Configured = 0;
  enum class Way { Cancel, Escape, Close };
  // Each pass opens a new dialog on the same settings, so anything one way of leaving had stored
  // would show in the checks of that pass or the next.
  for (Way way : {Way::Cancel, Way::Escape, Way::Close}) {
    Open().show();
    Type(546, "ATH");
    Type(551, "50");
    Click(565);
    Click(559);
    switch (way) {
      case Way::Cancel:
        Click(2);
        break;
      case Way::Escape: {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &esc);
        break;
      }
      case Way::Close:
        dialog->close();
        break;
    }
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(s.Command, "ATZ");
    EXPECT_EQ(s.Interval, 7);
    EXPECT_EQ(s.Options[1], 0);
    EXPECT_EQ(s.Machine, kMachinePc98);
    EXPECT_EQ(s.Configured, 0);
  }
}

TEST_F(ConfigDialogTest, EnterMeansOkUnlessAButtonHasTheFocus) {
  core.settings.Machine = kMachinePc98;
  core.settings.Configured = 0;
  Open().show();
  C<QLineEdit>(551)->setFocus();
  Type(551, "30");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // The key goes to the dialog itself, not to the field, so the dialog has to find out by the
  // focus whether Enter means OK.
  QApplication::sendEvent(dialog.get(), &enter);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(core.settings.Interval, 30);

  core.settings.Configured = 0;
  Open().show();
  // With the focus on Cancel the same key presses Cancel, and Configured must stay 0.
  C<QPushButton>(2)->setFocus();
  QApplication::sendEvent(dialog.get(), &enter);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(core.settings.Configured, 0);
}

// Context help.

HelpPopup* ShownPopup() {
  // A popup is a window of its own and is looked for among all top-level widgets. A closed one may
  // stay in that list until it is deleted, hence the test for being visible.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<HelpPopup*>(w); p && p->isVisible()) return p;
  return nullptr;
}

TEST(ConfigRules, HelpPairsShareTheLabelsTopic) {
  struct Case {
    int control, topic;
  };
  // A field leads to the topic of its label, as 551 does to 580. 0 means no topic, as for the
  // command edit, the group box, OK and Cancel.
  const Case cases[] = {{569, 569}, {544, 573}, {545, 574}, {549, 564}, {550, 581},
                        {585, 581}, {551, 580}, {552, 579}, {553, 584}, {563, 563},
                        {546, 0},   {572, 0},   {1, 0},     {2, 0}};
  for (const Case& c : cases) EXPECT_EQ(HelpTopicOf(c.control), c.topic) << c.control;
  // Every topic has a page of its own that says what the control is.
  for (const auto& [control, topic] : HelpPairs()) {
    const QString page = HelpPageOfTopic(topic);
    ASSERT_FALSE(page.isEmpty()) << topic;
    const QString text = TopicText(topic);
    EXPECT_NE(text, QString::fromLatin1(kNoTopicText)) << topic;
    EXPECT_TRUE(text.startsWith(QStringLiteral("<h3>"))) << topic;
  }
}

TEST_F(ConfigDialogTest, F1PopsTheTopicOfTheFocusedControl) {
  Open().show();
  // setFocus takes effect only in the active window, and without it F1 would not find a focused
  // control.
  QApplication::setActiveWindow(dialog.get());
  struct Case {
    int control;
    const char* heading;
  };
  const Case cases[] = {
      {551, "Synchronization Interval"}, {544, "Com Port"}, {587, "3D"}, {546, kNoTopicText}};
  for (const Case& c : cases) {
    QWidget* target = dialog->Control(c.control);
    // In an editable list the focus is in its inner line edit, so the topic has to be found from
    // there too.
    if (auto* combo = qobject_cast<QComboBox*>(target)) target = combo->lineEdit();
    target->setFocus();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(target, &f1);
    HelpPopup* popup = ShownPopup();
    ASSERT_NE(popup, nullptr) << c.control;
    EXPECT_TRUE(popup->text().contains(QString::fromLatin1(c.heading))) << c.control;
    // The next key or click closes it.
    QPointer<HelpPopup> open(popup);
    // Odd identifiers (551, 587) close the popup with a key, even ones (544, 546) with a click, so
    // both ways are tried. The QPointer turns null if closing also deletes the popup; being hidden
    // counts as closed as well.
    if (c.control % 2) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(popup, &key);
    } else {
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), popup->mapToGlobal(QPointF(1, 1)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(popup, &press);
    }
    QApplication::processEvents();
    EXPECT_TRUE(open.isNull() || !open->isVisible()) << c.control;
  }
}

TEST_F(ConfigDialogTest, WhatsThisOnAControlPopsItsTopic) {
  Open().show();
  QWidget* label = dialog->Control(579);
  // Qt first asks whether the widget has any help to give; the accepted query is the yes. The
  // second event then asks for the help itself.
  QHelpEvent query(QEvent::QueryWhatsThis, QPoint(1, 1), label->mapToGlobal(QPoint(1, 1)));
  EXPECT_TRUE(QApplication::sendEvent(label, &query));
  QHelpEvent click(QEvent::WhatsThis, QPoint(1, 1), label->mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(label, &click);
  HelpPopup* popup = ShownPopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->text().contains(QStringLiteral("Waiting period")));
}

TEST_F(ConfigDialogTest, RightClickOffersWhatsThis) {
  Open().show();
  for (int id : {565, 552}) {
    QWidget* w = dialog->Control(id);
    QStringList entries;
    QObject guard;  // no answer left behind once this case is over
    // Queued before the event is sent, because the menu runs its own event loop and sendEvent
    // returns only after it closes. The timer fires inside that loop and picks the last entry with
    // Enter.
    QTimer::singleShot(50, &guard, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text();
      QAction* whatsThis = menu->actions().last();
      menu->setActiveAction(whatsThis);
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(menu, &enter);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &event);
    ASSERT_FALSE(entries.isEmpty()) << id << ": no menu";
    EXPECT_EQ(entries.last(), "&What's This?") << id;
    // An edit keeps its own entries before it.
    if (id == 552) {
      EXPECT_GT(entries.size(), 1);
    }
    HelpPopup* popup = ShownPopup();
    ASSERT_NE(popup, nullptr) << id;
    EXPECT_TRUE(popup->text().contains(id == 565 ? QStringLiteral("Don't Synchro")
                                                 : QStringLiteral("Waiting period")))
        << id;
    // Closed before the next pass, whose search would otherwise find this popup first.
    popup->close();
    QApplication::processEvents();
  }
}

// The first start.

class FirstStartTest : public test::WindowTest {};

TEST_F(FirstStartTest, NoSettingsOpensTheDialogThatWantsTheKindOfPc) {
  App();
  // The start probes the ports: never this machine's own.
  for (int n = 1; n <= 4; ++n)
    setenv(("HORALTA_COM" + std::to_string(n)).c_str(),
           ("/nonexistent/horalta-com" + std::to_string(n)).c_str(), 1);
  // With this variable set, the dialog and the box would be answered without a person; here the
  // steps below have to do it.
  unsetenv("HORALTA_NONINTERACTIVE");
  QObject guard;  // no step left behind once the test is over
  std::string boxText;
  bool osGreyed = false, noPcChosen = false, opened = false;
  // Plays the person at the screen: OK, the box, "Others", OK.
  std::function<void()> step = [&] {
    // Each step looks at the topmost modal window and acts on it, then queues the next step. While
    // no such window is open it just waits another 50 ms.
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxText = box->text().toStdString();
      box->accept();
    } else if (auto* d = qobject_cast<ConfigDialog*>(modal)) {
      if (!opened) {
        opened = true;
        osGreyed = !d->Control(562)->isEnabled() && !d->Control(563)->isEnabled();
        noPcChosen = !qobject_cast<QAbstractButton*>(d->Control(559))->isChecked() &&
                     !qobject_cast<QAbstractButton*>(d->Control(558))->isChecked();
        // Has to be queued before the click: with no kind of PC chosen the click opens the box and
        // does not return until that is closed.
        QTimer::singleShot(50, &guard, step);  // answers the box that OK brings
        qobject_cast<QAbstractButton*>(d->Control(1))->click();
      } else {
        qobject_cast<QAbstractButton*>(d->Control(558))->click();
        qobject_cast<QAbstractButton*>(d->Control(1))->click();
        return;
      }
    }
    QTimer::singleShot(50, &guard, step);
  };
  // Queued before InitMainWindow, which opens the dialog and does not come back until it has been
  // answered.
  QTimer::singleShot(50, &guard, step);
  core_.clock = &clock_;
  core_.mmTimer = &mmTimer_;
  core_.programDir = dir_ + "/";
  core_.settingsPath = SettingsPath();  // no such file
  ASSERT_FALSE(std::filesystem::exists(SettingsPath()));
  window_ = std::make_unique<MainWindow>(core_, nullptr);
  ASSERT_TRUE(window_->InitMainWindow());
  // Set again for the tests that follow, which must not wait for a person.
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  EXPECT_TRUE(opened) << "the dialog did not open by itself";
  EXPECT_TRUE(osGreyed);
  EXPECT_TRUE(noPcChosen);
  EXPECT_EQ(boxText, "Select your PC.");
  EXPECT_EQ(core_.settings.Configured, 1);
  EXPECT_EQ(core_.settings.Machine, kMachinePc98);
  ProcessEvents();
  EXPECT_FALSE(window_->ShutdownDone()) << "a confirmed configuration keeps the program";
}

// The real program, unattended: the dialog takes OK, and without a kind of
// PC it is cancelled and the program ends.
class ProgramRun {
 public:
  // Settings, clock and runtime directory are led into home, the ports lead nowhere and no display
  // is needed, so a run leaves this machine's own alone. Processes started from one ProgramRun
  // share all this, which is how "--quit" reaches the copy that is running.
  explicit ProgramRun(const std::string& home) : home_(home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HORALTA_HOME", QString::fromStdString(home));
    env.insert("HORALTA_CLOCK", QString::fromStdString("virtual:" + home + "/pc-clock"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HORALTA_NONINTERACTIVE", "1");
    for (int n = 1; n <= 4; ++n)
      env.insert(QStringLiteral("HORALTA_COM%1").arg(n),
                 QStringLiteral("/nonexistent/horalta-com%1").arg(n));
    env_ = env;
  }
  // Counts only for processes started afterwards, as Start hands the environment over at that
  // moment.
  void Set(const char* name, const char* value) { env_.insert(name, value); }
  // The process stays owned by the ProgramRun, and the pointer is good as long as that lives. A
  // failed start is not reported here; it shows when the caller waits for the result.
  QProcess* Start(const QStringList& args = {}) {
    auto* p = new QProcess;
    p->setProcessEnvironment(env_);
    p->start(QString::fromLatin1(HORALTA_BIN), args);
    p->waitForStarted(10000);
    processes_.emplace_back(p);
    return p;
  }
  // A test that leaves early through a failed ASSERT would otherwise leave its program running.
  ~ProgramRun() {
    for (auto& p : processes_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(10000);
      }
    }
  }

 private:
  std::string home_;
  QProcessEnvironment env_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

// Reads a process's standard error until it holds text or the bound ends.
bool WaitForError(QProcess* p, QByteArray& seen, const QByteArray& text, int ms) {
  QElapsedTimer t;
  t.start();
  // Waits in slices of 100 ms to notice early that the process has ended. The output is gathered
  // in seen, so a text that arrives in two pieces is still found, and one last read after the end
  // picks up the rest.
  while (!seen.contains(text) && t.elapsed() < ms) {
    p->waitForReadyRead(100);
    seen += p->readAllStandardError();
    if (p->state() == QProcess::NotRunning) {
      seen += p->readAllStandardError();
      break;
    }
  }
  return seen.contains(text);
}

TEST(FirstStartProgram, UnattendedWithoutAKindOfPcTheProgramEnds) {
  const std::string home = test::MakeTempDir("horalta-first-start");
  {
    // In a block of its own, so that the processes are gone before their home is removed.
    ProgramRun run(home);
    QProcess* p = run.Start();
    ASSERT_TRUE(p->waitForFinished(60000)) << "the program did not end";
    EXPECT_EQ(p->exitCode(), 0);
    const QByteArray err = p->readAllStandardError();
    // indexOf gives -1 for a text that is missing, so the first position is held against 0 and
    // each later one against its predecessor. Together they prove that all three came, in this
    // order.
    const qsizetype ok = err.indexOf("box: Configuration: OK");
    const qsizetype select = err.indexOf("box: Horalta: Select your PC.");
    const qsizetype cancel = err.indexOf("box: Configuration: Cancel");
    EXPECT_GE(ok, 0) << err.toStdString();
    EXPECT_GT(select, ok) << err.toStdString();
    EXPECT_GT(cancel, select) << err.toStdString();
  }
  test::RemoveTree(home);
}

TEST(FirstStartProgram, UnattendedWithAKindOfPcTheProgramGoesOn) {
  const std::string home = test::MakeTempDir("horalta-first-start");
  // Machine chosen, OS and TAPI missing: the dialog opens and OK confirms.
  test::WriteFile(home + "/ZEB.INI", "[ZEB]\nCom=1\nMachine=PC98\n");
  {
    ProgramRun run(home);
    QProcess* p = run.Start();
    QByteArray err;
    ASSERT_TRUE(WaitForError(p, err, "box: Configuration: OK", 30000)) << err.toStdString();
    // The program must still be running two seconds after the OK.
    EXPECT_FALSE(p->waitForFinished(2000)) << "the program ended: " << err.toStdString();
    QProcess* quit = run.Start({"--quit"});
    ASSERT_TRUE(quit->waitForFinished(30000));
    EXPECT_EQ(quit->exitCode(), 0);
    ASSERT_TRUE(p->waitForFinished(30000));
    // Added to what was read before, so that the search covers the output of the whole run.
    err += p->readAllStandardError();
    EXPECT_FALSE(err.contains("Select your PC.")) << err.toStdString();
    const std::string saved = test::ReadFile(home + "/ZEB.INI");
    EXPECT_NE(saved.find("Machine=PC98"), std::string::npos) << saved;
    // The file written above had no TAPI entry; the default was filled in and saved.
    EXPECT_NE(saved.find("TAPI=1"), std::string::npos) << saved;
  }
  test::RemoveTree(home);
}

// "horalta --quit" while the first configuration waits for a person: the
// program ends (rather than living on without its window and its lock), and
// the next copy starts as the only one.
TEST(FirstStartProgram, QuitWhileTheFirstConfigurationIsOpenEndsTheProgram) {
  const std::string home = test::MakeTempDir("horalta-first-start");
  {
    ProgramRun run(home);
    run.Set("HORALTA_NONINTERACTIVE", "0");  // the dialog stays open
    // The second copy shows that the first left nothing behind that would make the next one refuse
    // to start.
    for (int copy = 1; copy <= 2; ++copy) {
      SCOPED_TRACE(copy);
      QProcess* p = run.Start();
      EXPECT_FALSE(p->waitForFinished(3000)) << "the dialog did not wait";
      QProcess* quit = run.Start({"--quit"});
      ASSERT_TRUE(quit->waitForFinished(30000));
      EXPECT_EQ(quit->exitCode(), 0) << quit->readAllStandardError().toStdString();
      ASSERT_TRUE(p->waitForFinished(30000)) << "the program lived on after --quit";
      EXPECT_EQ(p->exitCode(), 0);
      EXPECT_FALSE(p->readAllStandardError().contains("already started"));
    }
  }
  test::RemoveTree(home);
}

}  // namespace
}  // namespace horalta
