#include "app/config_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/command_hooks.h"
#include "app/help_window.h"
#include "app/unattended.h"
#include "display/clock_face_widget.h"
#include "sync/core.h"
#include "telephony/telephony.h"

namespace horalta {
namespace {

constexpr const char* kServiceNames[5] = {
    "[USA] - NlST (National Inst. of Standards & Technology)",
    "[Netherlands] - DMI (Dutch Measuring Institute)",
    "[Belgium] - ROB (Royal Observatory of Belgium)",
    "[Germany] - FIPM (Federal Institute of Physics & Metrology)",
    "[Austria] - TUG (Technical University of Graz)",
};
constexpr int kSpeeds[3] = {1200, 2400, 9600};

QString Text(const std::string& s) { return QString::fromStdString(s); }

// The modem's commands are bytes, whatever their encoding: one character per
// byte both ways, so that text the file holds in no valid UTF-8 comes back
// from the dialog byte for byte.
QString Bytes(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string Bytes(const QString& s) { return s.toLatin1().toStdString(); }

// A combo box's field is as tall as the style makes it; the template's
// height is that of the opened list, which sets how many entries it shows.
void PlaceCombo(QComboBox* combo, const DialogUnits& du, int x, int y, int w, int h) {
  const QRect r = du.ToPixels(x, y, w, h);
  combo->setGeometry(r.x(), r.y(), r.width(), combo->sizeHint().height());
  combo->setMaxVisibleItems(std::max(1, (h - 12) / 8));
}

// Typing the name of an entry into an editable list chooses that entry;
// other text is left standing and chooses nothing.
void ChooseTypedEntry(QComboBox* combo) {
  QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [combo](const QString& text) {
    const int found = combo->findText(text.trimmed(), Qt::MatchFixedString);
    if (found >= 0 && found != combo->currentIndex()) combo->setCurrentIndex(found);
  });
}

}  // namespace

ConfigDialog::ConfigDialog(Core& core, QWidget* parent) : QDialog(parent), core_(core) {
  setWindowTitle(QStringLiteral("Configuration"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, true);
  setFont(TemplateFont());
  units_ = DialogUnitsOf(font());
  PlaceDialog(this, units_, 8, 14, 285, 191, parent);
  BuildControls();
  WireContextHelp();
  OpenSteps();
}

void ConfigDialog::BuildControls() {
  const DialogUnits& du = units_;
  std::vector<QWidget*> tabOrder;
  auto place = [&](QWidget* w, int id, int x, int y, int wd, int h) {
    if (id >= 0) SetControlId(w, id);
    w->setGeometry(du.ToPixels(x, y, wd, h));
    if (w->focusPolicy() != Qt::NoFocus) tabOrder.push_back(w);
  };
  auto label = [&](int id, const char* text, int x, int y, int wd, int h) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(l, id, x, y, wd, h);
    return l;
  };
  auto group = [&](int id, const char* text, int x, int y, int wd, int h) {
    auto* g = new QGroupBox(QString::fromLatin1(text), this);
    g->setFocusPolicy(Qt::NoFocus);
    place(g, id, x, y, wd, h);
    return g;
  };
  auto check = [&](int id, const char* text, int x, int y, int wd, int h) {
    auto* c = new QCheckBox(QString::fromLatin1(text), this);
    place(c, id, x, y, wd, h);
    return c;
  };
  auto radio = [&](int id, const char* text, int x, int y, int wd, int h) {
    auto* r = new QRadioButton(QString::fromLatin1(text), this);
    r->setAutoExclusive(false);  // the groups below make each pair exclusive
    place(r, id, x, y, wd, h);
    return r;
  };
  auto edit = [&](int id, int x, int y, int wd, int h) {
    auto* e = new QLineEdit(this);
    place(e, id, x, y, wd, h);
    return e;
  };
  auto button = [&](int id, const char* text, int x, int y, int wd, int h) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setAutoDefault(false);
    b->setDefault(false);
    place(b, id, x, y, wd, h);
    return b;
  };
  auto combo = [&](int id, bool editable, int x, int y, int wd, int h) {
    auto* c = new QComboBox(this);
    c->setEditable(editable);
    if (editable) {
      c->setInsertPolicy(QComboBox::NoInsert);
      ChooseTypedEntry(c);
      // A chosen entry shows from its start, as a long service name should.
      connect(c, &QComboBox::currentIndexChanged, c, [c] { c->lineEdit()->setCursorPosition(0); });
    }
    SetControlId(c, id);
    PlaceCombo(c, du, x, y, wd, h);
    tabOrder.push_back(c);
    return c;
  };
  auto pair = [this](QRadioButton* a, QRadioButton* b) {
    auto* g = new QButtonGroup(this);
    g->setExclusive(true);
    g->addButton(a);
    g->addButton(b);
  };

  group(kIdTapiGroup, "TAPI", 7, 2, 139, 26);
  useTapi_ = check(kIdUseTapi, "Use TAP&I", 15, 12, 53, 10);
  tapiSettings_ = button(kIdTapiSettings, "TAPI Settin&gs", 73, 10, 66, 14);
  modemGroup_ = group(kIdModemGroup, "Modem", 7, 31, 139, 103);
  modemLabels_[0] = label(kIdComPortLabel, "&Com Port:", 33, 45, 36, 8);
  comPort_ = combo(kIdComPort, true, 73, 42, 66, 53);
  modemLabels_[1] = label(kIdBaudRateLabel, "&Baud Rate:", 29, 60, 41, 8);
  baudRate_ = combo(kIdBaudRate, false, 73, 59, 66, 54);
  modemLabels_[2] = label(kIdCommandLabel, "Initiali&ze Command", 13, 75, 70, 8);
  command_ = edit(kIdCommand, 14, 84, 125, 12);
  modemLabels_[3] = label(kIdDialingLabel, "Dialing:", 14, 102, 25, 8);
  tone_ = radio(kIdTone, "&Tone", 40, 101, 32, 10);
  pulse_ = radio(kIdPulse, "&Pulse", 75, 101, 45, 10);
  outsideLine_ = check(kIdOutsideLine, "&Extension ->Outside &1st Dial", 15, 115, 100, 10);
  line_ = edit(kIdLine, 116, 114, 22, 12);
  QLabel* hostLabel = label(kIdHostLabel, "&Host name  and  Phone number", 8, 135, 102, 8);
  service_ = combo(kIdService, true, 8, 144, 139, 50);
  number_ = edit(kIdNumber, 8, 158, 139, 12);
  mmTimer_ = check(kIdMmTimer, "Use &Multimedia Timer", 8, 174, 133, 10);
  QLabel* intervalLabel = label(kIdIntervalLabel, "Synchronization Inter&val", 155, 8, 76, 8);
  interval_ = edit(kIdInterval, 232, 4, 24, 12);
  label(-1, "day", 258, 7, 12, 8);
  QLabel* waitLabel = label(kIdWaitLabel, "      &Waiting period", 170, 21, 60, 8);
  wait_ = edit(kIdWait, 232, 18, 24, 12);
  label(-1, "sec", 258, 20, 12, 8);
  QLabel* interruptLabel = label(kIdInterruptLabel, "Displa&y Interrupt", 176, 34, 53, 8);
  interrupt_ = edit(kIdInterrupt, 232, 32, 24, 12);
  label(kIdPerSecondLabel, "/sec", 258, 34, 17, 8);
  options_[1] = check(kIdDontSynchro, "Don't &Synchro... ", 156, 48, 63, 10);
  options_[2] = check(kIdDontCorrect, "Don&'t Correct", 219, 48, 61, 10);
  options_[5] = check(kIdShowError, "Show &Error", 156, 59, 60, 10);
  options_[6] = check(kIdShowDialog, "Show &Dialog", 219, 59, 61, 10);
  options_[4] = check(kIdCreateLog, "Create &Log", 156, 70, 56, 10);
  options_[3] = check(kIdQuickHangup, "&Quick hangup", 219, 70, 63, 10);
  options_[7] = check(kIdUpdateDate, "&Update Date", 156, 81, 61, 10);
  dayOfWeek_ = check(kIdDayOfWeek, "Day of Wee&k", 219, 81, 60, 10);
  showDate_ = check(kIdShowDate, "Show Date(&2)", 156, 91, 58, 10);
  threeD_ = check(kIdThreeD, "&3D", 219, 91, 25, 10);
  group(kIdPcGroup, "Your PC", 155, 102, 77, 33);
  ibm_ = radio(kIdIbm, "IBM &AT Compatible", 159, 112, 71, 10);
  others_ = radio(kIdOthers, "&Others", 159, 122, 72, 10);
  group(kIdOsGroup, "OS", 236, 102, 38, 33);
  os95_ = radio(kIdOs95, "&95/98", 239, 112, 32, 10);
  osNt_ = radio(kIdOsNt, "&NT", 239, 123, 22, 10);
  ok_ = button(kIdOk, "OK", 155, 161, 50, 14);
  cancel_ = button(kIdCancel, "Cancel", 225, 161, 50, 14);
  options_[0] = outsideLine_;

  modemLabels_[0]->setBuddy(comPort_);
  modemLabels_[1]->setBuddy(baudRate_);
  modemLabels_[2]->setBuddy(command_);
  hostLabel->setBuddy(service_);
  intervalLabel->setBuddy(interval_);
  waitLabel->setBuddy(wait_);
  interruptLabel->setBuddy(interrupt_);
  pair(tone_, pulse_);
  pair(ibm_, others_);
  pair(os95_, osNt_);
  command_->setMaxLength(kCommandChars);
  line_->setMaxLength(kLineChars);
  number_->setMaxLength(kNumberChars);
  for (size_t i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

  connect(useTapi_, &QCheckBox::clicked, this, [this] { ApplyTelephonyRule(); });
  connect(outsideLine_, &QCheckBox::clicked, this, [this] {
    if (!useTapi_->isChecked()) line_->setEnabled(outsideLine_->isChecked());
  });
  connect(ibm_, &QRadioButton::clicked, this, [this] {
    os95_->setEnabled(true);
    osNt_->setEnabled(true);
    if (pendingOs_ == kOs95) os95_->setChecked(true);
    if (pendingOs_ == kOsNt) osNt_->setChecked(true);
  });
  connect(others_, &QRadioButton::clicked, this, [this] {
    os95_->setEnabled(false);
    osNt_->setEnabled(false);
  });
  connect(os95_, &QRadioButton::clicked, this, [this] { pendingOs_ = kOs95; });
  connect(osNt_, &QRadioButton::clicked, this, [this] { pendingOs_ = kOsNt; });
  connect(service_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const int row = service_->itemData(index).toInt();
    if (index >= 0 && row >= 0 && row < int(core_.settings.Host.size()))
      number_->setText(Text(core_.settings.Host[size_t(row)]));
  });
  connect(tapiSettings_, &QPushButton::clicked, this,
          [this] { PlaceCall(core_, static_cast<QWidget*>(this), 2); });
  connect(ok_, &QPushButton::clicked, this, [this] { PressOk(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void ConfigDialog::OpenSteps() {
  Settings& s = core_.settings;
  // 1: the pending OS choice.
  pendingOs_ = s.OS;
  // 2 to 4: the three lists.
  for (int n = 1; n <= 4; ++n) comPort_->addItem(QStringLiteral("COM%1").arg(n));
  comPort_->setCurrentIndex(s.Com >= 1 && s.Com <= 4 ? s.Com - 1 : -1);
  for (int speed : kSpeeds) baudRate_->addItem(QString::number(speed), speed);
  baudRate_->setCurrentIndex(baudRate_->findData(s.Baud));
  {
    // The number edit is filled in step 9, not by this first selection.
    const QSignalBlocker quiet(service_);
    for (int i = 0; i < 5; ++i) service_->addItem(QString::fromLatin1(kServiceNames[i]), i);
    service_->setCurrentIndex(service_->findData(int(s.Country)));
  }
  service_->lineEdit()->setCursorPosition(0);
  // 5: tone unless pulse.
  if (s.DialType == 0) s.DialType = kDialTone;
  tone_->setChecked(s.DialType == kDialTone);
  pulse_->setChecked(s.DialType == kDialPulse);
  // 6: the kind of PC, when one is chosen.
  ibm_->setChecked(s.Machine == kMachineIbm);
  others_->setChecked(s.Machine == kMachinePc98);
  // 7: the OS buttons only for an IBM AT compatible.
  if (s.OS == 0) s.OS = kOsNt;
  const bool osEnabled = OsButtonsEnabled(s.Machine == kMachineIbm);
  os95_->setEnabled(osEnabled);
  osNt_->setEnabled(osEnabled);
  if (osEnabled) {
    os95_->setChecked(s.OS == kOs95);
    osNt_->setChecked(s.OS == kOsNt);
  }
  // 8: the check boxes.
  mmTimer_->setChecked(s.MmTimer != 0);
  for (size_t i = 0; i < 8; ++i) options_[i]->setChecked(s.Options[i] != 0);
  showDate_->setChecked(s.ShowDate != 0);
  threeD_->setChecked(s.ThreeD != 0);
  dayOfWeek_->setChecked(s.Options[8] != 0);
  // 9: the edits.
  command_->setText(Bytes(s.Command));
  line_->setText(Bytes(s.Line));
  number_->setText(Text(s.Host[s.Country < s.Host.size() ? s.Country : 0]));
  interval_->setText(QString::number(uint32_t(s.Interval)));
  wait_->setText(QString::number(uint32_t(s.Wait)));
  interrupt_->setText(QString::number(uint32_t(s.Interrupt)));
  // 10: Telephony or the modem.
  useTapi_->setChecked(s.TAPI != 0);
  ApplyTelephonyRule();
}

void ConfigDialog::ApplyTelephonyRule() {
  const ModemControlsEnabled e = TelephonyRule(useTapi_->isChecked(), outsideLine_->isChecked());
  tapiSettings_->setEnabled(e.tapiSettings);
  QWidget* modem[] = {modemGroup_,     modemLabels_[0], modemLabels_[1], modemLabels_[2],
                      modemLabels_[3], comPort_,        baudRate_,       command_,
                      tone_,           pulse_,          outsideLine_};
  for (QWidget* w : modem) w->setEnabled(e.modem);
  line_->setEnabled(e.outsideLine);
}

ConfigChoices ConfigDialog::ReadChoices() const {
  ConfigChoices c;
  c.useTapi = useTapi_->isChecked();
  c.mmTimer = mmTimer_->isChecked();
  c.os95 = os95_->isChecked();
  c.osNt = osNt_->isChecked();
  c.tone = tone_->isChecked();
  c.pulse = pulse_->isChecked();
  c.ibm = ibm_->isChecked();
  c.others = others_->isChecked();
  for (size_t i = 0; i < 8; ++i) c.options[i] = options_[i]->isChecked();
  c.threeD = threeD_->isChecked();
  c.showDate = showDate_->isChecked();
  c.dayOfWeek = dayOfWeek_->isChecked();
  c.command = Bytes(command_->text());
  c.line = Bytes(line_->text());
  const int service = service_->currentIndex();
  c.service = service >= 0 ? service_->itemData(service).toInt() : -1;
  c.number = number_->text().toStdString();
  c.interval = interval_->text().toStdString();
  c.wait = wait_->text().toStdString();
  c.interrupt = interrupt_->text().toStdString();
  c.comEntry = comPort_->currentIndex();
  const int speed = baudRate_->currentIndex();
  c.baud = speed >= 0 ? baudRate_->itemData(speed).toInt() : -1;
  return c;
}

bool ConfigDialog::PressOk() {
  bool faceChanged = false;
  if (ApplyConfiguration(core_, ReadChoices(), faceChanged) != OkOutcome::Closed) return false;
  if (faceChanged && onFaceChanged) onFaceChanged();
  accept();
  return true;
}

void ConfigDialog::keyPressEvent(QKeyEvent* event) {
  // Without a default button Enter means OK, unless a button has the focus.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* b = qobject_cast<QPushButton*>(focusWidget())) {
      b->click();
    } else {
      PressOk();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

// Context help.

void ConfigDialog::WireContextHelp() {
  for (QWidget* w : findChildren<QWidget*>()) {
    if (ControlIdOf(w) < 0) continue;
    std::vector<QWidget*> targets{w};
    if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) targets.push_back(c->lineEdit());
    for (QWidget* t : targets) {
      t->installEventFilter(this);
      t->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(t, &QWidget::customContextMenuRequested, this,
              [this, t](const QPoint& pos) { ShowHelpMenu(t, pos); });
    }
  }
}

bool ConfigDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    auto* w = static_cast<QWidget*>(watched);
    HelpRequest(w, w->mapToGlobal(QPoint(0, w->height())));
    return true;
  }
  // The title-bar help: every control answers, and a click pops its topic.
  if (event->type() == QEvent::QueryWhatsThis) return true;
  if (event->type() == QEvent::WhatsThis) {
    HelpRequest(static_cast<QWidget*>(watched), static_cast<QHelpEvent*>(event)->globalPos());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ConfigDialog::HelpRequest(QWidget* widget, const QPoint& globalPos) {
  QWidget* control = OwningControl(widget, this);
  const int id = ControlIdOf(control);
  if (!control || id < 0 || id >= kFirstIdWithoutHelp) return;
  PopHelpTopic(control, HelpTopicOf(id), globalPos);
}

void ConfigDialog::ShowHelpMenu(QWidget* widget, const QPoint& pos) {
  // An edit keeps its own entries; every control offers its topic.
  std::unique_ptr<QMenu> menu;
  if (auto* e = qobject_cast<QLineEdit*>(widget)) {
    menu.reset(e->createStandardContextMenu());
    menu->addSeparator();
  } else {
    menu = std::make_unique<QMenu>(widget);
  }
  const QPoint global = widget->mapToGlobal(pos);
  QAction* whatsThis = menu->addAction(QStringLiteral("&What's This?"));
  connect(whatsThis, &QAction::triggered, this,
          [this, widget, global] { HelpRequest(widget, global); });
  menu->exec(global);
}

// Command 259's dialog.

void RunConfigurationDialog(Core& core, QWidget* parent) {
  ConfigDialog dialog(core, parent);
  ClockFaceWidget* face = parent ? parent->findChild<ClockFaceWidget*>() : nullptr;
  dialog.onFaceChanged = [face] {
    // Laid out from the main loop, as a size message would be.
    if (face) QTimer::singleShot(0, face, [face] { face->Relayout(); });
  };
  if (NonInteractive()) {
    // Nobody can choose here: OK confirms the settings as they are, and
    // when it refuses (no kind of PC chosen) the dialog is cancelled.
    WriteErrorLine("box: Configuration: OK");
    if (!dialog.PressOk()) WriteErrorLine("box: Configuration: Cancel");
    return;
  }
  dialog.exec();
}

}  // namespace horalta
