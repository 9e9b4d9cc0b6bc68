#include "config_dialog.h"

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
#include <QVBoxLayout>

#include "paths.h"

namespace horalta::service {

namespace {

class LineSettingsDialog : public QDialog {
 public:
  LineSettingsDialog(QWidget* parent, const LineSettings& line) : QDialog(parent), line_(line) {
    setWindowTitle(tr("Modem Settings"));
    const auto* plain = new QRegularExpressionValidator(QRegularExpression("[\\x20-\\x7E]*"), this);

    name_ = new QLineEdit(QString::fromStdString(line.name));
    name_->setMaxLength(int(kMaxNameLength));
    name_->setValidator(plain);
    port_ = new QComboBox;
    for (int n = 1; n <= 4; ++n) {
      const QString com = QStringLiteral("COM%1").arg(n);
      port_->addItem(QStringLiteral("%1 (%2)").arg(com, QString::fromStdString(ComPortDevice(n))),
                     com);
    }
    port_->addItem(tr("Another device"), QString());
    const int com = port_->findData(QString::fromStdString(line.port));
    port_->setCurrentIndex(line.device.empty() && com >= 0 ? com : port_->count() - 1);
    device_ = new QLineEdit;
    device_->setMaxLength(int(kMaxDeviceLength));
    device_->setValidator(plain);
    device_->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    speed_ = new QComboBox;
    for (int s : LineSpeeds()) speed_->addItem(QString::number(s), s);
    speed_->setCurrentIndex(std::max(0, speed_->findData(line.speed)));
    init_ = new QLineEdit(QString::fromStdString(line.init));
    init_->setMaxLength(int(kMaxInitLength));
    init_->setValidator(plain);

    auto* form = new QFormLayout;
    AddRow(form, tr("&Name:"), name_);
    AddRow(form, tr("&Port:"), port_);
    AddRow(form, tr("&Device:"), device_);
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
    speed_->setObjectName("speed");
    init_->setObjectName("init");
    dialTone_->setObjectName("dialTone");
    quiet_->setObjectName("quiet");
    billing_->setObjectName("billing");
    parts_->setObjectName("parts");

    connect(port_, &QComboBox::currentIndexChanged, this, [this] { ShowDevice(); });
    for (QLineEdit* edit : {name_, device_, init_})
      connect(edit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    ShowDevice();
  }

  LineSettings Result() const {
    LineSettings line = line_;
    line.name = name_->text().trimmed().toStdString();
    const QString com = port_->currentData().toString();
    if (com.isEmpty()) {
      line.device = device_->text().trimmed().toStdString();
    } else {
      line.port = com.toStdString();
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
  // A COM port shows where it leads today; another device is typed in.
  void ShowDevice() {
    const bool other = port_->currentData().toString().isEmpty();
    device_->setEnabled(other);
    device_->setText(other ? QString::fromStdString(line_.device)
                           : QString::fromStdString(ComPortDevice(port_->currentIndex() + 1)));
    UpdateOk();
  }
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
  line = dialog.Result();
  return true;
}

}  // namespace horalta::service
