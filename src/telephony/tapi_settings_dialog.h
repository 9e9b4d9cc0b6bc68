#pragma once
// The "TAPI Settings" dialog the user sees: its controls in the groups and
// order of its template, laid out to fit the desktop's font, over the
// dialog logic of settings_form.h. Each command runs the logic's step and
// shows the controls' new state.
#include <QDialog>
#include <QPoint>
#include <functional>

#include "telephony/settings_form.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace horalta {

struct Core;

class TapiSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Pops the context-help topic of a control at a screen position.
  using HelpFunction = std::function<void(QWidget* control, int topic, const QPoint& at)>;

  // Opens the dialog's logic on form (which must outlive the dialog).
  TapiSettingsDialog(Core& core, SettingsForm& form, QWidget* parent, HelpFunction help);
  ~TapiSettingsDialog() override;

  // OK, as the button does it; true when the dialog was confirmed.
  bool PressOk();
  // The control with that identifier, for tests.
  QWidget* Control(int id) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void Show();  // the form's state into the widgets
  void Run(void (*step)(Core&, SettingsForm&));
  void HelpRequest(QWidget* widget, const QPoint& at);

  Core& core_;
  SettingsForm& form_;
  HelpFunction help_;
  QCheckBox* useArea_ = nullptr;
  QLabel* locationLabel_ = nullptr;
  QComboBox* location_ = nullptr;
  QLabel* cardLabel_ = nullptr;
  QLineEdit* card_ = nullptr;
  QPushButton* properties_ = nullptr;
  QComboBox* line_ = nullptr;
  QLabel* icon_ = nullptr;
  QPushButton* configure_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace horalta
