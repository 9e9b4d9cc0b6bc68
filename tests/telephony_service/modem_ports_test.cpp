// The machine's modems as line devices: the line file made on a machine
// with modems, a modem plugged in or out while a program uses the service,
// and the modems listed by name in the line's settings dialog. The devices
// are recordings; nothing here opens a device.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>

#include "serial/pty_fixture.h"
#include "service_fixture.h"
#include "support/recorded_ports.h"

namespace horalta::test {
namespace {

constexpr const char* kModemById = "/dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00";
constexpr const char* kAdapterById =
    "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";

class ModemPortsTest : public ServiceTest {
 protected:
  std::string LineName(uint32_t device) {
    auto caps = SizedRecord(1264);
    auto* c = reinterpret_cast<HoraltaLineDevCaps*>(caps.data());
    EXPECT_EQ(lineGetDevCaps(app_, device, HORALTA_TAPI_VERSION_1_4, 0, c), 0);
    return StringAt(caps, c->lineNameOffset, c->lineNameSize);
  }
  size_t Creates(uintptr_t device) const {
    size_t n = 0;
    for (const LineMessage& m : messages_) n += m.message == LINE_CREATE && m.first == device;
    return n;
  }
  size_t Count(const std::string& text, const std::string& what) const {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ModemPortsTest, ALineFileMadeWhereModemsArePluggedInHasALineForEachAtItsStablePath) {
  RecordDevices(AllRecordedPorts());
  // COM2 leads to the on-board port: its line is that port's.
  ::setenv("HORALTA_COM2", "/nonexistent/dev/ttyS1", 1);
  ASSERT_EQ(Initialize(), 6u);
  EXPECT_EQ(LineName(4), "U.S. Robotics USR5637 56K Faxmodem");
  EXPECT_EQ(LineName(5), "Prolific Technology Inc. USB-Serial Controller");
  const std::string file = ReadWholeFile(home_ + "/lines.ini");
  EXPECT_NE(file.find("[Line5]\nName=U.S. Robotics USR5637 56K Faxmodem\nPort=\nDevice=" +
                      std::string(kModemById) + "\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find(std::string("Device=") + kAdapterById), std::string::npos) << file;
  // The console, RFCOMM and a port without a UART get no line.
  for (const char* absent : {"ttyS0", "rfcomm0", "ttyS3", "[Line7]"})
    EXPECT_EQ(file.find(absent), std::string::npos) << absent << " in\n" << file;
}

TEST_F(ModemPortsTest, AModemPluggedInGetsALineThatKeepsItAndUnpluggedItsLineIsDisconnected) {
  ASSERT_EQ(Initialize(), 4u);
  RecordDevices(kRfcomm);
  // A new modem: a line of its own, announced to the program on its thread.
  RecordDevices(kUsbModem);
  ASSERT_TRUE(PumpUntil([&] { return Creates(4) == 1; })) << "no LINE_CREATE";
  EXPECT_TRUE(messages_.back().onMainThread);
  EXPECT_EQ(LineName(4), "U.S. Robotics USR5637 56K Faxmodem");
  EXPECT_NE(ReadWholeFile(home_ + "/lines.ini").find(std::string("Device=") + kModemById),
            std::string::npos);

  // Unplugged while its line is open (before a call opens the device).
  const uint32_t line = Open(4);
  RecordDevices(kRfcomm);
  ASSERT_TRUE(PumpUntil([&] { return SawDeviceState(line, LINEDEVSTATE_DISCONNECTED); }));
  // Plugged in again, as ttyACM1 this time: the same line finds it by its
  // stable path, and no new line is made.
  std::string again = kUsbModem;
  again.replace(again.find("ttyACM0"), 7, "ttyACM1");
  RecordDevices(again);
  ASSERT_TRUE(PumpUntil([&] { return SawDeviceState(line, LINEDEVSTATE_CONNECTED); }));
  // A second modem of the same model: a line of its own, told apart by name.
  std::string second = kUsbModem;
  second.replace(second.find("ttyACM0"), 7, "ttyACM2");
  second.replace(second.find("0000001-if00"), 12, "0000002-if00");
  RecordDevices(again + "\n" + second);
  ASSERT_TRUE(PumpUntil([&] { return Creates(5) == 1; }));
  EXPECT_EQ(LineName(5), "U.S. Robotics USR5637 56K Faxmodem 2");
  EXPECT_EQ(Creates(4), 1u);
  ASSERT_EQ(lineClose(line), 0);

  // After a restart the lines are those of the file, whatever is plugged in.
  ASSERT_EQ(lineShutdown(app_), 0);
  app_ = 0;
  RecordDevices("");
  EXPECT_EQ(Initialize(), 6u);
  EXPECT_EQ(Count(ReadWholeFile(home_ + "/lines.ini"), "Name=U.S. Robotics"), 2u);
}

TEST_F(ModemPortsTest, TheLinesSettingsListTheModemsByNameAndFollowThemComingAndGoing) {
  ::unsetenv("HORALTA_NONINTERACTIVE");
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  RecordDevices(AllRecordedPorts());
  ::setenv("HORALTA_COM1", "/nonexistent/dev/ttyS0", 1);  // as if COM1 were the console
  ASSERT_EQ(Initialize(), 7u);

  QStringList entries;
  bool consoleOffered = true;
  QString device, status, missing, afterUnplug;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* port = dialog->findChild<QComboBox*>("port");
    for (int i = 0; i < port->count(); ++i) entries << port->itemText(i);
    consoleOffered = qobject_cast<QStandardItemModel*>(port->model())->item(3)->isEnabled();
    device = dialog->findChild<QLineEdit*>("device")->text();
    status = dialog->findChild<QLabel*>("status")->text();
    // A device typed in that is not there is said to be missing.
    port->setCurrentIndex(port->count() - 1);
    auto* typed = dialog->findChild<QLineEdit*>("device");
    typed->setText("/nonexistent/dev/ttyACM9");
    emit typed->textEdited(typed->text());
    missing = dialog->findChild<QLabel*>("status")->text();
    // The on-board port goes away while the dialog is open.
    RecordDevices(kUsbModem + "\n" + kUsbAdapter + "\n" + kConsole);
    QTimer* poll = new QTimer(dialog);
    QObject::connect(poll, &QTimer::timeout, dialog, [&, port, dialog] {
      if (port->count() != 7) return;
      afterUnplug = port->itemText(1);
      port->setCurrentIndex(port->findText("Prolific", Qt::MatchStartsWith));
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    poll->start(10);
  });
  auto record = SizedRecord(4096);
  auto* v = reinterpret_cast<HoraltaVarString*>(record.data());
  ASSERT_EQ(lineConfigDialogEdit(4, nullptr, "comm/datamodem", nullptr, 0, v), 0);
  const std::string config(reinterpret_cast<const char*>(record.data()) + v->stringOffset,
                           v->stringSize);

  EXPECT_EQ(entries,
            (QStringList{"U.S. Robotics USR5637 56K Faxmodem (ttyACM0)", "Serial port ttyS1",
                         "Prolific Technology Inc. USB-Serial Controller (ttyUSB1)",
                         "COM1: /nonexistent/dev/ttyS0, the system console: not a modem",
                         "COM2: /nonexistent/horalta-com2, nothing there",
                         "COM3: /nonexistent/horalta-com3, nothing there",
                         "COM4: /nonexistent/horalta-com4, nothing there", "Another device"}));
  EXPECT_FALSE(consoleOffered);
  EXPECT_EQ(device.toStdString(), kModemById);
  EXPECT_EQ(status, "Found: U.S. Robotics USR5637 56K Faxmodem at /nonexistent/dev/ttyACM0");
  EXPECT_TRUE(missing.startsWith("Not plugged in: plug the modem in")) << missing.toStdString();
  EXPECT_EQ(afterUnplug, "Prolific Technology Inc. USB-Serial Controller (ttyUSB1)");
  EXPECT_NE(config.find(std::string("\nDevice=") + kAdapterById + "\n"), std::string::npos)
      << config;

  // A COM port chosen stays chosen while modems come and go.
  QString before, after;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* port = dialog->findChild<QComboBox*>("port");
    before = port->currentText();
    RecordDevices(kConsole);
    QTimer* poll = new QTimer(dialog);
    QObject::connect(poll, &QTimer::timeout, dialog, [&, port, dialog] {
      if (port->count() != 5) return;
      after = port->currentText();
      dialog->reject();
    });
    poll->start(10);
  });
  ASSERT_EQ(lineConfigDialogEdit(1, nullptr, "comm/datamodem", nullptr, 0, v), 0);
  EXPECT_EQ(before, "COM2: /nonexistent/horalta-com2, nothing there");
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace horalta::test
