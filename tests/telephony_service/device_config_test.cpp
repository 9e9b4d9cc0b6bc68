// A line's configuration: read, applied and saved, and edited in the
// line's settings dialog.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "serial/pty_fixture.h"
#include "service_fixture.h"

namespace horalta::test {
namespace {

// Reads, changes and edits a line's configuration, which travels as Key=value text inside a
// variable-size record. Config fetches the text, Replace alters it, and Edit passes it through the
// settings dialog. Setting a configuration changes the line and lines.ini, while editing only
// returns a new text and leaves the line alone. HORALTA_NONINTERACTIVE decides whether a dialog is
// wanted: with it set, a summary goes to stderr and the text comes back as given. Without it a
// QApplication must exist before the edit.
class DeviceConfigTest : public ServiceTest {
 protected:
  std::string Config(uint32_t device) {
    auto record = SizedRecord(1024);
    auto* v = reinterpret_cast<HoraltaVarString*>(record.data());
    EXPECT_EQ(lineGetDevConfig(device, v, "comm/datamodem"), 0);
    EXPECT_EQ(v->stringFormat, STRINGFORMAT_BINARY);
    // The format is binary, so the length is taken from stringSize and not from a terminator; the
    // offset counts from the start of the record.
    return std::string(reinterpret_cast<const char*>(record.data()) + v->stringOffset,
                       v->stringSize);
  }
  // lineConfigDialogEdit with room enough; the edited configuration.
  std::string Edit(uint32_t device, const std::string& config, void* owner = nullptr) {
    auto record = SizedRecord(4096);
    auto* v = reinterpret_cast<HoraltaVarString*>(record.data());
    EXPECT_EQ(lineConfigDialogEdit(device, owner, "comm/datamodem", config.data(),
                                   uint32_t(config.size()), v),
              0);
    return std::string(reinterpret_cast<const char*>(record.data()) + v->stringOffset,
                       v->stringSize);
  }
  // Changes the first match only, in a copy. The text must contain from, because replace throws on
  // npos. Replacing "Device=" while its value is empty fills the value in.
  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  }
};

// The controls a user acts on that a screen reader could not name as their
// labels read (no name, or the mnemonic's mark left in it).
std::vector<std::string> UnnamedControls(QWidget* dialog) {
  // Each entry gives class, object name and the name found, so a failing comparison shows which
  // control to mend. An empty list is the pass.
  std::vector<std::string> unnamed;
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    // The line edit inside an editable combo box is left out, since the combo box itself is
    // already checked.
    const bool acts = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                      (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parent()));
    // Visibility is asked relative to the dialog, so controls hidden within it are skipped whether
    // or not the dialog is on screen yet.
    if (!acts || !w->isVisibleTo(dialog)) continue;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    // A control without an accessible interface gets an empty name and is therefore reported too.
    const QString name = iface ? iface->text(QAccessible::Name) : QString();
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char('&')))
      unnamed.push_back(w->metaObject()->className() + (" " + w->objectName().toStdString()) +
                        ": \"" + name.toStdString() + "\"");
  }
  return unnamed;
}

TEST_F(DeviceConfigTest, AConfigurationIsAppliedToTheLineAndSaved) {
  ASSERT_EQ(Initialize(), 4u);
  const std::string config = Config(1);
  EXPECT_EQ(config,
            "Name=Modem on COM2\nPort=COM2\nDevice=\nSpeed=9600\nInit=ATE0Q0V1X4\n"
            "DialBilling=0\nDialQuiet=1\nDialDialTone=1\nPartialDial=1\n");
  // Each replacement works on the result of the one before, so all three changes reach the line in
  // one call.
  std::string edited = Replace(config, "Speed=9600", "Speed=19200");
  edited = Replace(edited, "Device=", "Device=/dev/ttyUSB7");
  edited = Replace(edited, "DialBilling=0", "DialBilling=1");
  // A copy kept with its terminator reads the same.
  ASSERT_EQ(lineSetDevConfig(1, edited.c_str(), uint32_t(edited.size() + 1), "comm/datamodem"), 0);
  // Equality also shows that the terminator counted in the size above was not kept as part of the
  // last value.
  EXPECT_EQ(Config(1), edited);
  const std::string file = ReadWholeFile(home_ + "/lines.ini");
  EXPECT_NE(file.find("Device=/dev/ttyUSB7"), std::string::npos) << file;
  EXPECT_NE(file.find("Speed=19200"), std::string::npos) << file;
  // The capabilities are read without a new Initialize, so the changes must already be in force:
  // the speed as maxRate, the billing tone as a flag, the device in the provider text.
  auto caps = SizedRecord(1264);
  auto* c = reinterpret_cast<HoraltaLineDevCaps*>(caps.data());
  ASSERT_EQ(lineGetDevCaps(app_, 1, HORALTA_TAPI_VERSION_1_4, 0, c), 0);
  EXPECT_EQ(c->maxRate, 19200u);
  EXPECT_NE(c->devCapFlags & LINEDEVCAPFLAGS_DIALBILLING, 0u);
  EXPECT_EQ(StringAt(caps, c->providerInfoOffset, c->providerInfoSize),
            "Hayes modem on /dev/ttyUSB7");

  // What the modem or the file would take for more than a value is refused.
  for (const std::string& bad :
       {Replace(config, "Init=ATE0Q0V1X4", "Init=ATZ\rATH"),
        Replace(config, "Speed=9600", "Speed=9601"),
        Replace(config, "Name=Modem on COM2", "Name=x\n[Line9]"), config + "Colour=red\n",
        Replace(Replace(config, "Port=COM2", "Port="), "Device=", "Device="),
        Replace(config, "Device=", "Device=relative/path"), std::string("Name")}) {
    EXPECT_EQ(lineSetDevConfig(1, bad.data(), uint32_t(bad.size()), "comm/datamodem"),
              LINEERR_INVALPARAM)
        << bad;
  }
  // A refused text must not be applied in part. The refused texts derive from the first
  // configuration, most with Speed=9600, and the line still has to read 19200.
  EXPECT_EQ(Config(1), edited);
  // The configuration is a good one in both calls, so the device class and then the device number,
  // 7 with only four lines, are what is refused.
  EXPECT_EQ(lineSetDevConfig(1, config.data(), uint32_t(config.size()), "comm"),
            LINEERR_INVALDEVICECLASS);
  EXPECT_EQ(lineSetDevConfig(7, config.data(), uint32_t(config.size()), "comm/datamodem"),
            LINEERR_BADDEVICEID);
}

TEST_F(DeviceConfigTest, TheDialogAnswersAtOnceWhenNobodyIsThere) {
  ASSERT_EQ(Initialize(), 4u);
  const std::string config = Config(0);
  // Too small for any edit: it says how much, without showing anything.
  auto small = SizedRecord(64);
  auto* v = reinterpret_cast<HoraltaVarString*>(small.data());
  // Too little room is not an error: the call returns 0, leaves stringSize at 0 and gives the size
  // to retry with in neededSize.
  ASSERT_EQ(
      lineConfigDialogEdit(0, nullptr, "comm/datamodem", config.data(), uint32_t(config.size()), v),
      0);
  EXPECT_GT(v->neededSize, 64u);
  EXPECT_EQ(v->stringSize, 0u);

  // Without a QApplication there is no dialog to show.
  ::unsetenv("HORALTA_NONINTERACTIVE");
  // Sized from the reply above, so the failure that follows cannot be for lack of room.
  auto record = SizedRecord(v->neededSize);
  EXPECT_EQ(
      lineConfigDialogEdit(0, nullptr, "comm/datamodem", config.data(), uint32_t(config.size()),
                           reinterpret_cast<HoraltaVarString*>(record.data())),
      LINEERR_OPERATIONFAILED);

  ::setenv("HORALTA_NONINTERACTIVE", "1", 1);
  // A speed other than the line's own 9600 shows that the summary describes the text passed in,
  // not the line.
  const std::string changed = Replace(config, "Speed=9600", "Speed=2400");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Edit(0, changed), changed);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "box: Modem Settings: Modem on COM1 on COM1 (/nonexistent/horalta-com1), 2400 bit/s, "
            "init \"ATE0Q0V1X4\"\n");
  EXPECT_EQ(Config(0), config);  // the line itself is unchanged
}

TEST_F(DeviceConfigTest, TheDialogEditsTheConfigurationItIsGiven) {
  ::unsetenv("HORALTA_NONINTERACTIVE");
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  // Declared before the owner widget, because a widget needs the application to exist and must be
  // destroyed before it. It also keeps references to argc and argv, which have to outlive it.
  QApplication application(argc, argv);
  QWidget owner;
  ASSERT_EQ(Initialize(), 4u);
  const std::string config = Config(0);

  // The user sets another device, a speed and the billing tone, and
  // confirms; the second time cancels.
  QString title;
  bool parented = false;
  // Call this before Edit. Edit blocks while the dialog is open, and the queued timer fires inside
  // the dialog's own event loop. confirm is captured by value because act has returned by then.
  auto act = [&](bool confirm) {
    QTimer::singleShot(0, [&, confirm] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      // A failed ASSERT leaves only this lambda, not the test.
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      parented = dialog->parentWidget() == &owner;
      EXPECT_EQ(UnnamedControls(dialog), std::vector<std::string>{});
      auto* port = dialog->findChild<QComboBox*>("port");
      // The last port entry goes with a typed device path. The Port line is still expected
      // unchanged, with only Device filled in.
      port->setCurrentIndex(port->count() - 1);
      dialog->findChild<QLineEdit*>("device")->setText("/dev/ttyACM0");
      auto* speed = dialog->findChild<QComboBox*>("speed");
      speed->setCurrentIndex(speed->findText("19200"));
      dialog->findChild<QCheckBox*>("billing")->setChecked(true);
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      // An init string the modem would not take keeps OK off.
      dialog->findChild<QLineEdit*>("init")->setText("Z");
      EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
      dialog->findChild<QLineEdit*>("init")->setText("ATZ");
      // OK must be enabled again before the click: clicking a disabled button does nothing, so the
      // dialog would stay open and Edit would not return.
      EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
      (confirm ? buttons->button(QDialogButtonBox::Ok) : buttons->button(QDialogButtonBox::Cancel))
          ->click();
    });
  };
  act(true);
  const std::string edited = Edit(0, config, &owner);
  EXPECT_TRUE(parented);
  EXPECT_EQ(title, "Modem Settings");
  // Built from the original text, so any other key the dialog altered would show up as a
  // difference.
  std::string expected = Replace(config, "Device=", "Device=/dev/ttyACM0");
  expected = Replace(expected, "Speed=9600", "Speed=19200");
  expected = Replace(expected, "Init=ATE0Q0V1X4", "Init=ATZ");
  expected = Replace(expected, "DialBilling=0", "DialBilling=1");
  EXPECT_EQ(edited, expected);

  act(false);
  // Cancelling is not an error: Edit still expects 0, and the record holds the configuration that
  // was passed in.
  EXPECT_EQ(Edit(0, edited, &owner), edited);
}

}  // namespace
}  // namespace horalta::test
