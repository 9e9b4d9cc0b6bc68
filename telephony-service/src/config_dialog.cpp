/*
 * Edits one line's settings in a modal dialog and hands them back only when the user confirms.
 * FillPorts builds the port list from what is plugged in, ShowDevice turns the choice into a path
 * in the device field, and ShowStatus and UpdateOk follow from it to advise the user and to enable
 * OK. A change of hardware runs the same steps again with the present choice kept. Result reads
 * the widgets back, so UpdateOk tests the very values the caller receives.
 */
#include "config_dialog.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <memory>

#include "horalta/common/serial_ports.h"
#include "paths.h"

namespace horalta::service {

namespace {

class LineSettingsDialog : public QDialog {
 public:
  LineSettingsDialog(QWidget* parent, const LineSettings& line) : QDialog(parent), line_(line) {
    setWindowTitle(tr("Modem Settings"));
    // Printable ASCII only, so no line break or other control character can be typed into a name,
    // device path or init string.
    const auto* plain = new QRegularExpressionValidator(QRegularExpression("[\\x20-\\x7E]*"), this);

    name_ = new QLineEdit(QString::fromStdString(line.name));
    name_->setMaxLength(int(kMaxNameLength));
    name_->setValidator(plain);
    port_ = new QComboBox;
    ports_ = OpenPortSource();
    // A device path takes precedence over a COM port, so FillPorts gets one or the other. device_
    // doesn't exist yet, so FillPorts must not touch it.
    FillPorts(line.device.empty() ? QString::fromStdString(line.port) : QString(),
              QString::fromStdString(line.device));
    // Modems plugged in or out while the dialog is open come and go here.
    if (ports_->ChangeFd() >= 0) {
      auto* notifier = new QSocketNotifier(ports_->ChangeFd(), QSocketNotifier::Read, this);
      connect(notifier, &QSocketNotifier::activated, this, [this] {
        if (!ports_->TakeChanges()) return;
        // The choice stays: the same COM port, the same modem (missing now,
        // perhaps), or the device typed in (listed now, perhaps).
        const QString com = port_->currentData(kComRole).toString();
        const QString path = port_->currentData(kPathRole).toString();
        // A modem that was listed and is now gone comes back as "Another device" with its path
        // filled in; a typed path whose modem has just appeared selects that modem's entry.
        FillPorts(com, !com.isEmpty()   ? QString()
                       : path.isEmpty() ? device_->text().trimmed()
                                        : path);
        // FillPorts blocks the list's signals, so the device field and OK have to be brought up to
        // date here.
        ShowDevice();
      });
    }
    device_ = new QLineEdit;
    device_->setMaxLength(int(kMaxDeviceLength));
    device_->setValidator(plain);
    device_->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    speed_ = new QComboBox;
    for (int s : LineSpeeds()) speed_->addItem(QString::number(s), s);
    // A stored speed that isn't offered gives -1 from findData, and the first speed is chosen
    // instead.
    speed_->setCurrentIndex(std::max(0, speed_->findData(line.speed)));
    init_ = new QLineEdit(QString::fromStdString(line.init));
    init_->setMaxLength(int(kMaxInitLength));
    init_->setValidator(plain);

    auto* form = new QFormLayout;
    AddRow(form, tr("&Name:"), name_);
    AddRow(form, tr("&Port:"), port_);
    AddRow(form, tr("&Device:"), device_);
    status_ = new QLabel;
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), status_);
    AddRow(form, tr("&Speed (bit/s):"), speed_);
    AddRow(form, tr("&Initialisation:"), init_);

    auto* dialing = new QGroupBox(tr("The modem dials by itself"));
    auto* checks = new QVBoxLayout(dialing);
    dialTone_ = AddCheck(checks, tr("Waits for a second dial &tone (W)"), line.dialDialTone);
    quiet_ = AddCheck(checks, tr("Waits for a &quiet answer (@)"), line.dialQuiet);
    billing_ =
        AddCheck(checks, tr("Waits for the calling-card &billing tone ($)"), line.dialBilling);
    parts_ = AddCheck(checks, tr("Dials a number in pa&rts (;)"), line.partialDial);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(dialing);
    layout->addWidget(buttons_);

    name_->setObjectName("name");
    port_->setObjectName("port");
    device_->setObjectName("device");
    status_->setObjectName("status");
    speed_->setObjectName("speed");
    init_->setObjectName("init");
    dialTone_->setObjectName("dialTone");
    quiet_->setObjectName("quiet");
    billing_->setObjectName("billing");
    parts_->setObjectName("parts");

    connect(port_, &QComboBox::currentIndexChanged, this, [this] { ShowDevice(); });
    for (QLineEdit* edit : {name_, device_, init_})
      connect(edit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    // textEdited fires for typing but not for setText, so the paths ShowDevice writes into the
    // field don't replace the user's own text in other_.
    connect(device_, &QLineEdit::textEdited, this, [this](const QString& text) {
      other_ = text;
      ShowStatus();
    });
    ShowDevice();
  }

  LineSettings Result() const {
    // Starting from the original keeps whatever the dialog has no widget for.
    LineSettings line = line_;
    line.name = name_->text().trimmed().toStdString();
    const QString com = port_->currentData(kComRole).toString();
    if (com.isEmpty()) {
      line.device = device_->text().trimmed().toStdString();
    } else {
      line.port = com.toStdString();
      // A nonempty device wins over the port when the dialog opens, so a COM choice has to clear
      // it. Choosing a device leaves the stored port as it was.
      line.device.clear();
    }
    line.speed = speed_->currentData().toInt();
    line.init = init_->text().trimmed().toStdString();
    line.dialDialTone = dialTone_->isChecked();
    line.dialQuiet = quiet_->isChecked();
    line.dialBilling = billing_->isChecked();
    line.partialDial = parts_->isChecked();
    return line;
  }

 private:
  void AddRow(QFormLayout* form, const QString& text, QWidget* field) {
    auto* label = new QLabel(text);
    label->setBuddy(field);
    form->addRow(label, field);
  }
  QCheckBox* AddCheck(QVBoxLayout* layout, const QString& text, bool on) {
    auto* box = new QCheckBox(text);
    box->setChecked(on);
    layout->addWidget(box);
    return box;
  }
  static constexpr int kComRole = Qt::UserRole;       // "COM1".."COM4"
  static constexpr int kPathRole = Qt::UserRole + 1;  // a modem found here

  // The modems found, by name, then the COM ports with what they lead to,
  // then a device typed in. The console is shown, but not offered.
  void FillPorts(const QString& com, const QString& device) {
    // Clearing and refilling would otherwise fire currentIndexChanged on a half-built list and run
    // ShowDevice for a passing choice.
    const QSignalBlocker quiet(port_);
    devices_ = ports_->Devices();
    found_ = ListPorts(devices_);
    port_->clear();
    int chosen = -1;
    const SerialPort* deviceFound = FindPort(found_, device.toStdString());
    for (const SerialPort& p : found_) {
      port_->addItem(QString::fromStdString(p.Label()));
      port_->setItemData(port_->count() - 1, QString::fromStdString(p.stablePath), kPathRole);
      port_->setItemData(port_->count() - 1, QString::fromStdString(p.stablePath), Qt::ToolTipRole);
      // Compared by devnode, since the stored path and the listed stablePath may be two names for
      // one modem.
      if (deviceFound && deviceFound->devnode == p.devnode) chosen = port_->count() - 1;
    }
    for (int n = 1; n <= 4; ++n) {
      const QString name = QStringLiteral("COM%1").arg(n);
      const std::string path = ComPortDevice(n);
      QString leads = QString::fromStdString(path);
      const bool console = IsConsole(devices_, path);
      if (console) {
        leads = tr("%1, the system console: not a modem").arg(leads);
      } else if (const SerialPort* p = FindPort(found_, path)) {
        leads = QString::fromStdString(p->Label());
      } else if (struct stat st{}; ::stat(path.c_str(), &st) != 0) {
        leads = tr("%1, nothing there").arg(leads);
      }
      port_->addItem(QStringLiteral("%1: %2").arg(name, leads));
      port_->setItemData(port_->count() - 1, name, kComRole);
      // A console port that is the present setting stays enabled, so it can still be shown as
      // chosen; another console port is greyed out.
      if (console && name.compare(com, Qt::CaseInsensitive) != 0) {
        if (auto* model = qobject_cast<QStandardItemModel*>(port_->model()))
          model->item(port_->count() - 1)->setEnabled(false);
      }
      // Ignores case, so a stored "com2" selects COM2 and Result writes it back in capitals.
      if (chosen < 0 && device.isEmpty() && name.compare(com, Qt::CaseInsensitive) == 0)
        chosen = port_->count() - 1;
    }
    port_->addItem(tr("Another device"));
    // A device that isn't listed keeps its path in other_, which ShowDevice then puts into the
    // field for editing.
    if (chosen < 0) {
      chosen = port_->count() - 1;
      other_ = device;
    }
    port_->setCurrentIndex(chosen);
  }
  // A modem found or a COM port shows where it leads today; another device
  // is typed in. Below it, what stands in the way of using the device.
  void ShowDevice() {
    const QString com = port_->currentData(kComRole).toString();
    const QString found = port_->currentData(kPathRole).toString();
    const bool other = com.isEmpty() && found.isEmpty();
    device_->setEnabled(other);
    if (other) {
      device_->setText(other_);
      device_->setCursorPosition(0);
    } else {
      // "COM3" gives 3 once its first three letters are cut, and ComPortDevice(3) is the path
      // shown.
      device_->setText(
          !found.isEmpty() ? found : QString::fromStdString(ComPortDevice(com.mid(3).toInt())));
      device_->setCursorPosition(0);
    }
    ShowStatus();
    UpdateOk();
  }
  // Takes the path from the field, so COM ports and listed modems are checked like typed ones. The
  // first matching case wins: the console, then access trouble, then a modem found, then a missing
  // file. A path that exists but matches none of these leaves the label hidden.
  void ShowStatus() {
    const std::string path = device_->text().trimmed().toStdString();
    QString text;
    if (path.empty() || path.front() != '/') {
      text.clear();
    } else if (IsConsole(devices_, path)) {
      text = tr("This is the system console, not a modem: choose the modem's port.");
    } else if (const std::string advice = AccessAdvice(path); !advice.empty()) {
      text = QString::fromStdString(advice);
    } else if (const SerialPort* p = FindPort(found_, path)) {
      text = tr("Found: %1 at %2")
                 .arg(QString::fromStdString(p->name), QString::fromStdString(p->devnode));
    } else if (struct stat st{}; ::stat(path.c_str(), &st) != 0) {
      text =
          tr("Not plugged in: plug the modem in, or choose another device. A modem "
             "listed by name is found at the same place whenever it is plugged in.");
    }
    status_->setText(text);
    status_->setVisible(!text.isEmpty());
  }
  // A missing device or access trouble doesn't hold OK back, so a line can be set up while its
  // modem is unplugged. A name of spaces alone is empty after Result trims it, and a device must
  // start with '/'.
  void UpdateOk() {
    const LineSettings line = Result();
    const bool deviceOk = !line.device.empty() ? line.device.front() == '/' : !line.port.empty();
    buttons_->button(QDialogButtonBox::Ok)
        ->setEnabled(!line.name.empty() && deviceOk && ValidInit(line.init));
  }

  LineSettings line_;
  QLineEdit* name_;
  QComboBox* port_;
  QLineEdit* device_;
  QLabel* status_;
  QString other_;  // the device typed in, kept while a listed one is chosen
  std::unique_ptr<PortSource> ports_;
  // Refilled together by FillPorts: devices_ answers whether a path is the console, and found_
  // holds the modems made from it.
  std::vector<DeviceProperties> devices_;
  std::vector<SerialPort> found_;
  QComboBox* speed_;
  QLineEdit* init_;
  QCheckBox* dialTone_;
  QCheckBox* quiet_;
  QCheckBox* billing_;
  QCheckBox* parts_;
  QDialogButtonBox* buttons_;
};

}  // namespace

bool EditLineSettings(void* parent, LineSettings& line) {
  LineSettingsDialog dialog(static_cast<QWidget*>(parent), line);
  dialog.setModal(true);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The dialog worked on its own copy, so Cancel has left line untouched.
  line = dialog.Result();
  return true;
}

}  // namespace horalta::service
