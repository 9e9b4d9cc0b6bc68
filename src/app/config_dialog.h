#pragma once
// The configuration dialog: the modem, the time service and
// its number, the timing, the Options flags, the face choices kept here and
// the kind of PC. It works on the settings in memory; OK applies them in
// its fixed order, Cancel (Escape, the close box) leaves them. Context help
// pops the topic of a control: F1, the title-bar help, or the right-click
// menu's "What's This?".
#include <QDialog>
#include <functional>
#include <memory>

#include "app/config_rules.h"
#include "app/dialog_template.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace horalta {

class PortSource;

class ConfigDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ConfigDialog(Core& core, QWidget* parent = nullptr);
  ~ConfigDialog() override;

  // The control with a template identifier, or null.
  QWidget* Control(int id) const { return FindControl(this, id); }
  const DialogUnits& Units() const { return units_; }

  // OK's steps in order. True when they all ran and the dialog closed;
  // false when "Select your PC." kept it open.
  bool PressOk();
  // The help request on a widget of the dialog: pops the topic of the
  // control it belongs to (F1, What's This, the right-click menu).
  void HelpRequest(QWidget* widget, const QPoint& globalPos);

  // Told after OK when the clock face must be laid out again.
  std::function<void()> onFaceChanged;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void WireContextHelp();
  void OpenSteps();
  // The COM port entries, each with what its device is ("COM3: U.S.
  // Robotics USR5637 56K Faxmodem (ttyACM0)"), again whenever a device
  // comes or goes.
  void NameComPorts();
  void ApplyTelephonyRule();
  void ShowHelpMenu(QWidget* widget, const QPoint& pos);
  ConfigChoices ReadChoices() const;

  Core& core_;
  DialogUnits units_;
  int pendingOs_ = 0;  // the OS choice re-checked when the OS buttons come back

  QCheckBox* useTapi_ = nullptr;
  QPushButton* tapiSettings_ = nullptr;
  QGroupBox* modemGroup_ = nullptr;
  QLabel* modemLabels_[4] = {};
  QComboBox* comPort_ = nullptr;
  std::unique_ptr<PortSource> ports_;
  QComboBox* baudRate_ = nullptr;
  QLineEdit* command_ = nullptr;
  QRadioButton* tone_ = nullptr;
  QRadioButton* pulse_ = nullptr;
  QCheckBox* outsideLine_ = nullptr;
  QLineEdit* line_ = nullptr;
  QComboBox* service_ = nullptr;
  QLineEdit* number_ = nullptr;
  QCheckBox* mmTimer_ = nullptr;
  QLineEdit* interval_ = nullptr;
  QLineEdit* wait_ = nullptr;
  QLineEdit* interrupt_ = nullptr;
  QCheckBox* options_[8] = {};
  QCheckBox* dayOfWeek_ = nullptr;
  QCheckBox* showDate_ = nullptr;
  QCheckBox* threeD_ = nullptr;
  QRadioButton* ibm_ = nullptr;
  QRadioButton* others_ = nullptr;
  QRadioButton* os95_ = nullptr;
  QRadioButton* osNt_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace horalta
