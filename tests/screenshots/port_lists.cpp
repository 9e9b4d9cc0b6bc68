// Pictures of the two lists of modems, fed a recording of named devices:
// the configuration dialog's COM ports and a line's "Modem Settings", each
// with its list open. Run under a display (xvfb-run):
//   port_list_screenshots OUTDIR
// It writes config-com-ports.png, modem-settings.png, modem-settings-list.png
// and modem-settings-unplugged.png in OUTDIR. No
// device is opened: the recording's paths are only named.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/config_dialog.h"
#include "horalta/telephony_abi.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "support/recorded_ports.h"
#include "support/test_env.h"
#include "sync/core.h"

namespace {

// The dialog with its list's popup drawn where it stands.
QPixmap WithPopup(QWidget* dialog, QComboBox* list) {
  list->showPopup();
  QApplication::processEvents();
  QWidget* popup = list->view()->window();
  const QRect shown = popup->geometry();
  const QRect all = QRect(dialog->geometry()).united(shown);
  QPixmap picture(all.size());
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.drawPixmap(dialog->geometry().topLeft() - all.topLeft(), dialog->grab());
  painter.drawPixmap(shown.topLeft() - all.topLeft(), popup->grab());
  painter.end();
  list->hidePopup();
  return picture;
}

void Post(void* /*context*/, void (*task)(void*), void* arg) {
  QTimer::singleShot(0, qApp, [task, arg] { task(arg); });
}
void Ignore(uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const std::string home = horalta::test::MakeTempDir("port-lists");
  // The recording as on the machine it came from.
  std::string recording = horalta::test::AllRecordedPorts();
  for (size_t at; (at = recording.find("/nonexistent")) != std::string::npos;)
    recording.erase(at, 12);
  std::ofstream(home + "/serial-devices") << recording;
  setenv("HORALTA_SERIAL_DEVICES", (home + "/serial-devices").c_str(), 1);
  setenv("HORALTA_HOME", home.c_str(), 1);
  setenv("HORALTA_COM1", "/dev/ttyS0", 1);  // the recording's console
  setenv("HORALTA_COM2", "/dev/ttyS1", 1);
  setenv("HORALTA_COM3", "/dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00", 1);
  setenv("HORALTA_COM4", "/dev/ttyS3", 1);  // a port without a UART
  unsetenv("HORALTA_NONINTERACTIVE");
  QApplication app(argc, argv);

  horalta::test::FakeDesktop desktop;
  horalta::test::ManualClock clock;
  horalta::Core core;
  core.desktop = &desktop;
  core.clock = &clock;
  core.settings.Configured = 2;
  core.settings.TAPI = 0;
  core.settings.Com = 3;
  {
    horalta::ConfigDialog dialog(core);
    dialog.show();
    QApplication::processEvents();
    auto* com = qobject_cast<QComboBox*>(dialog.Control(544));
    WithPopup(&dialog, com).save(QString::fromStdString(out + "/config-com-ports.png"));
  }

  HoraltaLineHost host{sizeof host, &Post, nullptr};
  uint32_t lineApp = 0, count = 0;
  if (lineInitialize(&lineApp, &host, &Ignore, "Linevox", &count) != 0) return 1;
  // The line made for the adapter, the first after the COM ports' four:
  // plugged in, then unplugged.
  bool saved = true;
  auto edit = [&](const std::vector<std::string>& files) {
    QTimer::singleShot(100, [&, files] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      saved = saved && dialog->grab().save(QString::fromStdString(out + "/" + files[0]));
      if (files.size() > 1) {
        auto* port = dialog->findChild<QComboBox*>("port");
        saved = saved && WithPopup(dialog, port).save(QString::fromStdString(out + "/" + files[1]));
      }
      dialog->reject();
    });
    std::vector<uint8_t> record(4096);
    const uint32_t total = uint32_t(record.size());
    std::memcpy(record.data(), &total, sizeof total);
    lineConfigDialogEdit(4, nullptr, "comm/datamodem", nullptr, 0,
                         reinterpret_cast<HoraltaVarString*>(record.data()));
  };
  edit({"modem-settings.png", "modem-settings-list.png"});
  const size_t adapter = recording.find("DEVNAME=/dev/ttyUSB1");
  std::ofstream(home + "/serial-devices", std::ios::trunc)
      << recording.erase(adapter, recording.find("\n\n", adapter) + 2 - adapter);
  edit({"modem-settings-unplugged.png"});
  lineShutdown(lineApp);
  horalta::test::RemoveTree(home);
  return saved && std::filesystem::exists(out + "/config-com-ports.png") ? 0 : 1;
}
