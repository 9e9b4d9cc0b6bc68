/*
 * Builds the configuration dialog in code, fills it from core.settings, and on OK hands a snapshot
 * of the controls to ApplyConfiguration. The constructor makes the controls, attaches context help
 * and then loads the values, in that order. While the dialog is open, its own click handlers only
 * enable controls, load a service's stored number or remember an OS choice; PressOk is the way
 * back into the settings. F1, title-bar help and the right-click menu all end in HelpRequest.
 * RunConfigurationDialog shows the dialog, or presses OK itself when nobody is there to answer.
 */
#include "app/config_dialog.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "app/command_hooks.h"
#include "app/help_window.h"
#include "app/unattended.h"
#include "display/clock_face_widget.h"
#include "horalta/common/profile.h"
#include "horalta/common/serial_ports.h"
#include "sync/core.h"
#include "telephony/telephony.h"

namespace horalta {
namespace {

// The position in this array is stored as each entry's item data and indexes Settings::Host, so
// reordering the names would pair them with other services' numbers.
constexpr const char* kServiceNames[5] = {
    "[USA] - NlST (National Inst. of Standards & Technology)",
    "[Netherlands] - DMI (Dutch Measuring Institute)",
    "[Belgium] - ROB (Royal Observatory of Belgium)",
    "[Germany] - FIPM (Federal Institute of Physics & Metrology)",
    "[Austria] - TUG (Technical University of Graz)",
};
constexpr int kSpeeds[3] = {1200, 2400, 9600};

// Decodes UTF-8, for text such as paths and phone numbers; the modem strings go through Bytes
// instead.
QString Text(const std::string& s) { return QString::fromStdString(s); }

// The modem's commands are bytes, whatever their encoding: one character per
// byte both ways, so that text the file holds in no valid UTF-8 comes back
// from the dialog byte for byte.
QString Bytes(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string Bytes(const QString& s) { return s.toLatin1().toStdString(); }

// An entry's short name ("COM3"), which typing chooses it by as well as its
// whole text.
constexpr int kShortNameRole = Qt::UserRole + 1;

// Typing the name of an entry into an editable list chooses that entry;
// other text is left standing and chooses nothing.
void ChooseTypedEntry(QComboBox* combo) {
  // textEdited comes from the user's typing, not from setText, so the entry text written by
  // setCurrentIndex does not run this handler again.
  QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [combo](const QString& text) {
    // MatchFixedString compares the whole text without regard to case. Typing " com3" is trimmed,
    // misses the long text "COM3: ...", then matches the short name "COM3" and selects index 2.
    int found = combo->findText(text.trimmed(), Qt::MatchFixedString);
    if (found < 0) found = combo->findData(text.trimmed(), kShortNameRole, Qt::MatchFixedString);
    // When nothing matches, or the entry is already current, the index is left alone and the typed
    // text stands.
    if (found >= 0 && found != combo->currentIndex()) combo->setCurrentIndex(found);
  });
}

}  // namespace

// The order matters: the font is set before the dialog units are measured from it, the controls
// exist before help is attached to them, and OpenSteps comes last because it fills what
// BuildControls made.
ConfigDialog::ConfigDialog(Core& core, QWidget* parent) : QDialog(parent), core_(core) {
  setWindowTitle(QStringLiteral("Configuration"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, true);
  setFont(TemplateFont());
  units_ = DialogUnitsOf(font());
  BuildControls();
  PlaceDialog(this, units_, 8, 14, parent);
  WireContextHelp();
  OpenSteps();
}

// Defined here because the header only forward-declares PortSource, and unique_ptr needs the
// complete type to delete it.
ConfigDialog::~ConfigDialog() = default;

// Every control is made through the factories below, and the order of those calls becomes the Tab
// order. Moving a creation line therefore changes keyboard navigation even when the layout stays
// the same.
void ConfigDialog::BuildControls() {
  // The template's controls in its tab order, laid out in its groups and
  // rows: the left column holds the line (TAPI, the modem, the service and
  // its number), the right one the timing, the Options flags, the kind of
  // PC and the buttons. Layouts size everything from the desktop's font.
  const DialogUnits& du = units_;
  std::vector<QWidget*> tabOrder;
  // Registers a new widget. A negative id, as for "day" and "sec", assigns no identifier, so
  // WireContextHelp passes the widget over. Widgets that take no focus, such as plain labels, stay
  // out of the tab order.
  auto named = [&](QWidget* w, int id) {
    if (id >= 0) SetControlId(w, id);
    if (w->focusPolicy() != Qt::NoFocus) tabOrder.push_back(w);
    return w;
  };
  auto label = [&](int id, const char* text) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    named(l, id);
    return l;
  };
  auto group = [&](int id, const char* text) {
    auto* g = new QGroupBox(QString::fromLatin1(text), this);
    // Must come before named, which reads the focus policy to decide whether the widget joins the
    // tab order.
    g->setFocusPolicy(Qt::NoFocus);
    named(g, id);
    return g;
  };
  auto check = [&](int id, const char* text) {
    auto* c = new QCheckBox(QString::fromLatin1(text), this);
    named(c, id);
    return c;
  };
  auto radio = [&](int id, const char* text) {
    auto* r = new QRadioButton(QString::fromLatin1(text), this);
    r->setAutoExclusive(false);  // the groups below make each pair exclusive
    named(r, id);
    return r;
  };
  // An edit as wide as the template asks (in dialog units of this font);
  // 0 lets the layout give it the column's width.
  auto edit = [&](int id, int width) {
    auto* e = new QLineEdit(this);
    if (width > 0) e->setFixedWidth(du.X(width));
    named(e, id);
    return e;
  };
  auto button = [&](int id, const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    // A QPushButton in a dialog is auto-default unless told otherwise, and Enter in an edit would
    // then press a button. keyPressEvent gives Enter its meaning instead.
    b->setAutoDefault(false);
    b->setDefault(false);
    named(b, id);
    return b;
  };
  auto combo = [&](int id, bool editable, int entries) {
    auto* c = new QComboBox(this);
    c->setEditable(editable);
    c->setMaxVisibleItems(entries);
    if (editable) {
      // Without this, Enter would add the typed text as a new entry with no item data, and the
      // fixed link between index and port or service would be lost.
      c->setInsertPolicy(QComboBox::NoInsert);
      ChooseTypedEntry(c);
      // A chosen entry shows from its start, as a long service name should.
      connect(c, &QComboBox::currentIndexChanged, c, [c] { c->lineEdit()->setCursorPosition(0); });
    }
    named(c, id);
    return c;
  };
  // An exclusive group lets both buttons start unchecked, but once one is checked the user can
  // only move the choice, not clear it.
  auto pair = [this](QRadioButton* a, QRadioButton* b) {
    auto* g = new QButtonGroup(this);
    g->setExclusive(true);
    g->addButton(a);
    g->addButton(b);
    TabToCheckedButton(g);
  };
  // The new layout has no parent yet; the addLayout call that receives it takes ownership.
  auto row = [](std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* h = new QHBoxLayout;
    for (QWidget* w : widgets) h->addWidget(w);
    if (stretch) h->addStretch();
    return h;
  };

  // The left column.
  QGroupBox* tapiGroup = group(kIdTapiGroup, "TAPI");
  useTapi_ = check(kIdUseTapi, "Use TAP&I");
  tapiSettings_ = button(kIdTapiSettings, "TAPI Settin&gs");
  modemGroup_ = group(kIdModemGroup, "Modem");
  modemLabels_[0] = label(kIdComPortLabel, "&Com Port:");
  comPort_ = combo(kIdComPort, true, 4);
  modemLabels_[1] = label(kIdBaudRateLabel, "&Baud Rate:");
  baudRate_ = combo(kIdBaudRate, false, 3);
  modemLabels_[2] = label(kIdCommandLabel, "Initiali&ze Command");
  command_ = edit(kIdCommand, 0);
  modemLabels_[3] = label(kIdDialingLabel, "Dialing:");
  tone_ = radio(kIdTone, "&Tone");
  pulse_ = radio(kIdPulse, "&Pulse");
  outsideLine_ = check(kIdOutsideLine, "&Extension ->Outside &1st Dial");
  line_ = edit(kIdLine, 22);
  QLabel* hostLabel = label(kIdHostLabel, "&Host name  and  Phone number");
  service_ = combo(kIdService, true, 5);
  number_ = edit(kIdNumber, 0);
  mmTimer_ = check(kIdMmTimer, "Use &Multimedia Timer");
  // The right column.
  QLabel* intervalLabel = label(kIdIntervalLabel, "Synchronization Inter&val");
  interval_ = edit(kIdInterval, 24);
  QLabel* day = label(-1, "day");
  QLabel* waitLabel = label(kIdWaitLabel, "      &Waiting period");
  wait_ = edit(kIdWait, 24);
  QLabel* sec = label(-1, "sec");
  QLabel* interruptLabel = label(kIdInterruptLabel, "Displa&y Interrupt");
  interrupt_ = edit(kIdInterrupt, 24);
  QLabel* perSecond = label(kIdPerSecondLabel, "/sec");
  // The index is the position in Settings::Options, not the order on screen. The entries are made
  // out of sequence because creation follows the tab order.
  options_[1] = check(kIdDontSynchro, "Don't &Synchro... ");
  options_[2] = check(kIdDontCorrect, "Don&'t Correct");
  options_[5] = check(kIdShowError, "Show &Error");
  options_[6] = check(kIdShowDialog, "Show &Dialog");
  options_[4] = check(kIdCreateLog, "Create &Log");
  options_[3] = check(kIdQuickHangup, "&Quick hangup");
  options_[7] = check(kIdUpdateDate, "&Update Date");
  dayOfWeek_ = check(kIdDayOfWeek, "Day of Wee&k");
  showDate_ = check(kIdShowDate, "Show Date(&2)");
  threeD_ = check(kIdThreeD, "&3D");
  QGroupBox* pcGroup = group(kIdPcGroup, "Your PC");
  ibm_ = radio(kIdIbm, "IBM &AT Compatible");
  others_ = radio(kIdOthers, "&Others");
  QGroupBox* osGroup = group(kIdOsGroup, "OS");
  os95_ = radio(kIdOs95, "&95/98");
  osNt_ = radio(kIdOsNt, "&NT");
  ok_ = button(kIdOk, "OK");
  cancel_ = button(kIdCancel, "Cancel");
  // The same box under a second name: the loops over options_ load and read it as field 1, while
  // the Telephony rule uses outsideLine_.
  options_[0] = outsideLine_;

  auto* tapiRow = new QHBoxLayout(tapiGroup);
  tapiRow->addWidget(useTapi_);
  tapiRow->addStretch();
  tapiRow->addWidget(tapiSettings_);

  auto* modem = new QGridLayout(modemGroup_);
  modemLabels_[0]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  modemLabels_[1]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  modem->addWidget(modemLabels_[0], 0, 0);
  modem->addWidget(comPort_, 0, 1);
  modem->addWidget(modemLabels_[1], 1, 0);
  modem->addWidget(baudRate_, 1, 1);
  modem->addWidget(modemLabels_[2], 2, 0, 1, 2);
  modem->addWidget(command_, 3, 0, 1, 2);
  modem->addLayout(row({modemLabels_[3], tone_, pulse_}), 4, 0, 1, 2);
  modem->addLayout(row({outsideLine_, line_}, false), 5, 0, 1, 2);
  modem->setColumnStretch(1, 1);

  auto* left = new QVBoxLayout;
  left->addWidget(tapiGroup);
  left->addWidget(modemGroup_);
  left->addWidget(hostLabel);
  left->addWidget(service_);
  left->addWidget(number_);
  left->addWidget(mmTimer_);
  left->addStretch();

  auto* timing = new QGridLayout;
  QLabel* timingLabels[3] = {intervalLabel, waitLabel, interruptLabel};
  QLineEdit* timingEdits[3] = {interval_, wait_, interrupt_};
  QLabel* units[3] = {day, sec, perSecond};
  for (int i = 0; i < 3; ++i) {
    timingLabels[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    timing->addWidget(timingLabels[i], i, 0);
    timing->addWidget(timingEdits[i], i, 1);
    timing->addWidget(units[i], i, 2);
  }
  timing->setColumnStretch(0, 1);

  // The Options flags two by two, in the template's rows.
  auto* flags = new QGridLayout;
  // Rows as they appear on screen. The third row, for example, puts field 5 (Create Log) beside
  // field 4 (Quick hangup), so this table must not be used to map boxes to fields.
  QCheckBox* grid[5][2] = {{options_[1], options_[2]},
                           {options_[5], options_[6]},
                           {options_[4], options_[3]},
                           {options_[7], dayOfWeek_},
                           {showDate_, threeD_}};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 2; ++c) flags->addWidget(grid[r][c], r, c);

  auto* pc = new QVBoxLayout(pcGroup);
  pc->addWidget(ibm_);
  pc->addWidget(others_);
  auto* os = new QVBoxLayout(osGroup);
  os->addWidget(os95_);
  os->addWidget(osNt_);
  auto* machine = new QHBoxLayout;
  machine->addWidget(pcGroup, 1);
  machine->addWidget(osGroup);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);

  auto* right = new QVBoxLayout;
  right->addLayout(timing);
  right->addLayout(flags);
  right->addLayout(machine);
  right->addStretch();
  right->addLayout(buttons);

  auto* columns = new QHBoxLayout(this);
  columns->addLayout(left);
  columns->addSpacing(du.X(8));
  columns->addLayout(right);
  FixDialogSize(this);

  // An ampersand in a label gives it an Alt shortcut that moves the focus to its buddy, so the
  // seven labels with such a letter each get one. "Dialing:" has neither.
  modemLabels_[0]->setBuddy(comPort_);
  modemLabels_[1]->setBuddy(baudRate_);
  modemLabels_[2]->setBuddy(command_);
  hostLabel->setBuddy(service_);
  intervalLabel->setBuddy(interval_);
  waitLabel->setBuddy(wait_);
  interruptLabel->setBuddy(interrupt_);
  // The two fields a label does not name.
  line_->setAccessibleName(QStringLiteral("Outside line"));
  number_->setAccessibleName(QStringLiteral("Phone number"));
  NameControlsAsTheirLabels(this);
  pair(tone_, pulse_);
  pair(ibm_, others_);
  pair(os95_, osNt_);
  // The same limits ApplyConfiguration cuts to. For the command and the line one character is one
  // byte, so 78 characters typed are 78 bytes kept.
  command_->setMaxLength(kCommandChars);
  line_->setMaxLength(kLineChars);
  number_->setMaxLength(kNumberChars);
  // Each call places the second widget right after the first, so the chain has to be built from
  // front to back.
  for (size_t i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

  // clicked, unlike toggled, does not fire on setChecked. OpenSteps can therefore fill the boxes
  // without running these handlers, and has to apply the Telephony rule itself.
  connect(useTapi_, &QCheckBox::clicked, this, [this] { ApplyTelephonyRule(); });
  connect(outsideLine_, &QCheckBox::clicked, this, [this] {
    if (!useTapi_->isChecked()) line_->setEnabled(outsideLine_->isChecked());
  });
  // Brings the OS buttons back with the choice in pendingOs_: the last one clicked or, before any
  // click, the value stored when the dialog opened. If that was 0, neither button is checked, and
  // OK then leaves the OS setting alone.
  connect(ibm_, &QRadioButton::clicked, this, [this] {
    os95_->setEnabled(true);
    osNt_->setEnabled(true);
    if (pendingOs_ == kOs95) os95_->setChecked(true);
    if (pendingOs_ == kOsNt) osNt_->setChecked(true);
  });
  // Disabling does not uncheck: an OS button checked earlier keeps its mark, and ReadChoices still
  // reports it.
  connect(others_, &QRadioButton::clicked, this, [this] {
    os95_->setEnabled(false);
    osNt_->setEnabled(false);
  });
  connect(os95_, &QRadioButton::clicked, this, [this] { pendingOs_ = kOs95; });
  connect(osNt_, &QRadioButton::clicked, this, [this] { pendingOs_ = kOsNt; });
  // Choosing a service replaces the number edit with that service's stored number, so a number
  // typed for the previous service is dropped unless OK came first. The index check is needed
  // because itemData(-1) converts to 0, which would load the first service's number.
  connect(service_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const int service = service_->itemData(index).toInt();
    if (index >= 0 && service >= 0 && service < int(core_.settings.Host.size()))
      number_->setText(Text(core_.settings.Host[size_t(service)]));
  });
  connect(tapiSettings_, &QPushButton::clicked, this,
          [this] { PlaceCall(core_, static_cast<QWidget*>(this), 2); });
  connect(ok_, &QPushButton::clicked, this, [this] { PressOk(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Runs once, from the constructor. Most values are only copied to the controls, but a DialType or
// OS of 0 is replaced in the settings themselves, whatever button closes the dialog.
void ConfigDialog::OpenSteps() {
  Settings& s = core_.settings;
  // 1: the pending OS choice.
  pendingOs_ = s.OS;
  // 2 to 4: the three lists.
  for (int n = 1; n <= 4; ++n) {
    // Entry n-1 stands for COM n throughout. NameComPorts soon replaces this text, while the short
    // name kept in the item's data still lets "COM2" be typed.
    comPort_->addItem(QStringLiteral("COM%1").arg(n));
    comPort_->setItemData(n - 1, QStringLiteral("COM%1").arg(n), kShortNameRole);
  }
  // A port outside 1 to 4 selects nothing. The selection must precede NameComPorts, which looks at
  // the current index to decide whether a console entry stays enabled.
  comPort_->setCurrentIndex(s.Com >= 1 && s.Com <= 4 ? s.Com - 1 : -1);
  ports_ = OpenPortSource();
  NameComPorts();
  // With a negative descriptor there is nothing to watch, and the names stay as they were read at
  // opening.
  if (ports_->ChangeFd() >= 0) {
    auto* notifier = new QSocketNotifier(ports_->ChangeFd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
      if (ports_->TakeChanges()) NameComPorts();
    });
  }
  for (int speed : kSpeeds) baudRate_->addItem(QString::number(speed), speed);
  // findData gives -1 for a speed not in the list. With a stored 19200 the box shows no choice,
  // ReadChoices reports -1, and ApplyConfiguration keeps 19200.
  baudRate_->setCurrentIndex(baudRate_->findData(s.Baud));
  {
    // The number edit is filled with the rest of the host fields below, not
    // by this first selection.
    const QSignalBlocker quiet(service_);
    for (int i = 0; i < 5; ++i) service_->addItem(QString::fromLatin1(kServiceNames[i]), i);
    service_->setCurrentIndex(service_->findData(int(s.Country)));
  }
  // The blocker also silenced the handler that moves the cursor to the start of a chosen entry, so
  // it is moved by hand.
  service_->lineEdit()->setCursorPosition(0);
  // 5: tone unless pulse.
  if (s.DialType == 0) s.DialType = kDialTone;
  // A value that is neither tone nor pulse checks neither button, and OK then leaves it unchanged.
  tone_->setChecked(s.DialType == kDialTone);
  pulse_->setChecked(s.DialType == kDialPulse);
  // 6: the kind of PC, when one is chosen.
  ibm_->setChecked(s.Machine == kMachineIbm);
  // With neither kind of PC stored both stay unchecked, and OK refuses until one is picked.
  others_->setChecked(s.Machine == kMachinePc98);
  // 7: the OS buttons only for an IBM AT compatible.
  if (s.OS == 0) s.OS = kOsNt;
  // For another kind of PC the OS buttons are left unchecked as well as disabled; pendingOs_ holds
  // the stored choice until "IBM AT Compatible" is clicked.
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
  // Field 9 holds a style number rather than a plain flag; any value but 0 shows as ticked.
  dayOfWeek_->setChecked(s.Options[8] != 0);
  // 9: the edits.
  command_->setText(Bytes(s.Command));
  line_->setText(Bytes(s.Line));
  // A Country beyond the table falls back to the number of service 0.
  number_->setText(Text(s.Host[s.Country < s.Host.size() ? s.Country : 0]));
  // The three values are shown unsigned. A stored -1 appears as 4294967295, which OK would read
  // back and cut to 99 days.
  interval_->setText(QString::number(uint32_t(s.Interval)));
  wait_->setText(QString::number(uint32_t(s.Wait)));
  interrupt_->setText(QString::number(uint32_t(s.Interrupt)));
  // 10: Telephony or the modem.
  useTapi_->setChecked(s.TAPI != 0);
  // Comes last because it reads both useTapi_ and outsideLine_, which steps 8 and 10 have just
  // set.
  ApplyTelephonyRule();
}

// Takes one snapshot of the devices and describes each port by the first case that fits: the
// console, a found port with its label, a path where nothing exists, or else the bare path. Called
// at opening and again after device changes.
void ConfigDialog::NameComPorts() {
  const std::vector<DeviceProperties> devices = ports_->Devices();
  const std::vector<SerialPort> found = ListPorts(devices);
  auto* model = qobject_cast<QStandardItemModel*>(comPort_->model());
  for (int n = 1; n <= 4; ++n) {
    const std::string path = PortPath(core_.settingsPath, n);
    QString what = Text(path);
    const bool console = IsConsole(devices, path);
    // With an error_code exists does not throw; a path that cannot be examined yields false and is
    // also shown as "nothing there".
    std::error_code ec;
    if (console) {
      what += QStringLiteral(", the system console: not a modem");
    } else if (const SerialPort* port = FindPort(found, path)) {
      what = Text(port->Label());
    } else if (!std::filesystem::exists(path, ec)) {
      what += QStringLiteral(", nothing there");
    }
    // Only the text changes. Index and short name stay, so the user's choice survives a device
    // coming or going.
    comPort_->setItemText(n - 1, QStringLiteral("COM%1: %2").arg(n).arg(what));
    // The console is never offered, though a setting that names it stays.
    if (model) model->item(n - 1)->setEnabled(!console || comPort_->currentIndex() == n - 1);
  }
  // Renaming does not change the index, so the handler that returns the cursor to the start does
  // not run.
  comPort_->lineEdit()->setCursorPosition(0);
  // The list shows the names whole, however narrow the field.
  comPort_->view()->setMinimumWidth(comPort_->view()->sizeHintForColumn(0) + units_.X(8));
}

// Greys controls out without clearing them, so their values come back when the modem is chosen
// again and are read at OK meanwhile. With TAPI off and the outside-line box unticked, the modem
// controls are enabled and only line_ and the TAPI button are not.
void ConfigDialog::ApplyTelephonyRule() {
  const ModemControlsEnabled e = TelephonyRule(useTapi_->isChecked(), outsideLine_->isChecked());
  tapiSettings_->setEnabled(e.tapiSettings);
  QWidget* modem[] = {modemGroup_,     modemLabels_[0], modemLabels_[1], modemLabels_[2],
                      modemLabels_[3], comPort_,        baudRate_,       command_,
                      tone_,           pulse_,          outsideLine_};
  for (QWidget* w : modem) w->setEnabled(e.modem);
  line_->setEnabled(e.outsideLine);
}

// Copies the controls as they stand, disabled ones included, and judges nothing: the timing edits
// stay text, and range checks are left to ApplyConfiguration.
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
  // The test keeps "none" apart from the first service, because missing item data would convert to
  // 0. The speed below is guarded the same way.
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

// A refusal leaves the dialog open, but the choices applied before the check for a kind of PC
// remain in the settings. The face callback runs before accept, and only when something it draws
// has changed.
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
    // With Cancel focused, Enter cancels; with an edit or a check box focused, it confirms.
    if (auto* b = qobject_cast<QPushButton*>(focusWidget())) {
      b->click();
    } else {
      PressOk();
    }
    return;
  }
  // Escape goes this way, and QDialog turns it into a reject.
  QDialog::keyPressEvent(event);
}

// Context help.

void ConfigDialog::WireContextHelp() {
  // Needs the identifiers assigned in BuildControls. An editable combo's inner line edit receives
  // the keys and clicks itself, so it is wired as well as the combo.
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

// Sees the events of the widgets wired above before they do. Returning true consumes the event, so
// F1 does not also reach the control; the rest pass on untouched.
bool ConfigDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    auto* w = static_cast<QWidget*>(watched);
    // A key press has no position, so the topic opens at the control's lower left corner.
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

// Maps an inner widget to the control that owns it, then the control to its topic: the line edit
// inside the port list leads to control 544 and so to topic 573. Widgets without an identifier are
// ignored.
void ConfigDialog::HelpRequest(QWidget* widget, const QPoint& globalPos) {
  QWidget* control = OwningControl(widget, this);
  const int id = ControlIdOf(control);
  if (!control || id < 0 || id >= kFirstIdWithoutHelp) return;
  PopHelpTopic(control, HelpTopicOf(id), globalPos);
}

// The custom menu policy suppresses an edit's built-in menu, so it is created again here with the
// help entry added. The caller owns that menu, hence the unique_ptr.
void ConfigDialog::ShowHelpMenu(QWidget* widget, const QPoint& pos) {
  // An edit keeps its own entries; every control offers its topic.
  std::unique_ptr<QMenu> menu;
  if (auto* e = qobject_cast<QLineEdit*>(widget)) {
    menu.reset(e->createStandardContextMenu());
    menu->addSeparator();
  } else {
    menu = std::make_unique<QMenu>(widget);
  }
  // Fixed before the menu opens, so that the topic pops where the user clicked.
  const QPoint global = widget->mapToGlobal(pos);
  QAction* whatsThis = menu->addAction(QStringLiteral("&What's This?"));
  connect(whatsThis, &QAction::triggered, this,
          [this, widget, global] { HelpRequest(widget, global); });
  // exec returns only when the menu has closed, so the menu outlives the handling of its entry.
  menu->exec(global);
}

// Command 259's dialog.

void RunConfigurationDialog(Core& core, QWidget* parent) {
  ConfigDialog dialog(core, parent);
  ClockFaceWidget* face = parent ? parent->findChild<ClockFaceWidget*>() : nullptr;
  // The face is also the timer's context object: if it is destroyed before the main loop gets
  // there, the call is dropped.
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
  // The result is not needed, since PressOk has applied everything before the dialog closes.
  dialog.exec();
}

}  // namespace horalta
