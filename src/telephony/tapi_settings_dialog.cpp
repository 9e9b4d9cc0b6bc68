// The "TAPI Settings" dialog: "How to Dial:" (the codes, the location, its
// calling card, the dialing properties) over "Connect Using:" (the line,
// its icon, its configuration), then OK and Cancel, with context help on
// every control.
#include "telephony/tapi_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "sync/core.h"
#include "telephony/telephony.h"

namespace horalta {

namespace {

// Controls below this identifier have help topics.
constexpr int kFirstIdWithoutHelp = 1101;
// The property marks a widget as one of the dialog's controls; help, event filter and Control all
// go by it.
constexpr const char* kIdProperty = "controlId";

// The topic of each control: a label's is that of the control it names.
int TopicOf(int id) {
  // Labels share the topic of their field, so 1016 gives 1009, the location list. An identifier
  // not named here is its own topic.
  switch (id) {
    case 1016:
      return 1009;
    case 1017:
      return 1007;
    case 1018:
      return 1001;
    case 2:
      return 0;  // Cancel has none
    default:
      return id;
  }
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

void Identify(QWidget* w, int id) {
  // Must run before the loop at the end of BuildControls, which passes over widgets without this
  // property.
  w->setProperty(kIdProperty, id);
  w->setObjectName(QStringLiteral("control%1").arg(id));
}

void Fill(QComboBox* combo, const std::vector<std::string>& entries, int selection) {
  // Clearing and refilling moves the current index several times; with signals blocked, no
  // listener takes that for a choice. A selection of -1 leaves the box with no entry chosen.
  const QSignalBlocker quiet(combo);
  combo->clear();
  for (const std::string& e : entries) combo->addItem(Text(e));
  combo->setCurrentIndex(selection);
}

}  // namespace

TapiSettingsDialog::TapiSettingsDialog(Core& core, SettingsForm& form, QWidget* parent,
                                       HelpFunction help)
    : QDialog(parent), core_(core), form_(form), help_(std::move(help)) {
  setWindowTitle(QStringLiteral("TAPI Settings"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, true);
  // The order counts: the widgets must exist before Show writes to them, and form_.window must be
  // set before OpenSettingsForm, which makes it the owner of the boxes its checks may open.
  BuildControls();
  // Converted to QWidget* first, because a void* must be turned back into the very type it came
  // from, and QWidget has more than one base class.
  form_.window = static_cast<QWidget*>(this);
  // The end of a call cancels the dialog from the main loop, as a posted
  // Cancel would.
  form_.onCancel = [this] {
    // Queued, so the dialog closes when control is back in the event loop and not in the middle of
    // the step that led to the cancel. If the dialog is destroyed first, Qt drops the queued call.
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
  };
  // A modem plugged in while the dialog is open joins its list; the chosen
  // line stays chosen.
  form_.onLinesChanged = [this] {
    // FillLineList keeps the selected index when the list already has entries.
    FillLineList(core_, form_);
    Show();
  };
  OpenSettingsForm(core_, form_);
  Show();
  // Ties the window to its layout's size hint: the user cannot resize it, and it follows when its
  // contents need more room.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

TapiSettingsDialog::~TapiSettingsDialog() {
  // Nothing may cancel a dialog that is gone.
  form_.onCancel = nullptr;
  form_.onLinesChanged = nullptr;
  // Cleared only while it still points to this form, so that another form registered since is left
  // in place.
  if (core_.telephony->SettingsDialog == &form_) core_.telephony->SettingsDialog = nullptr;
}

void TapiSettingsDialog::BuildControls() {
  // The widgets are created with a parent, which owns and deletes them; the members are plain
  // pointers for later access.
  auto* howGroup = new QGroupBox(QStringLiteral("How to Dial:"), this);
  Identify(howGroup, 1103);
  useArea_ = new QCheckBox(QStringLiteral("&Use Country Code and Area Code"), howGroup);
  Identify(useArea_, 1008);
  locationLabel_ = new QLabel(QStringLiteral("&Your Location:"), howGroup);
  Identify(locationLabel_, 1016);
  location_ = new QComboBox(howGroup);
  Identify(location_, 1009);
  location_->setMinimumContentsLength(24);
  // Together with the minimum length this fixes the list's width, so long location names do not
  // widen the dialog.
  location_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  locationLabel_->setBuddy(location_);
  cardLabel_ = new QLabel(QStringLiteral("Calling Card: "), howGroup);
  Identify(cardLabel_, 1017);
  card_ = new QLineEdit(howGroup);
  Identify(card_, 1007);
  card_->setReadOnly(true);
  properties_ = new QPushButton(QStringLiteral("Dialing P&roperties..."), howGroup);
  Identify(properties_, 1003);
  // In a QDialog push buttons are auto-default, and Enter would press the focused one. Switched
  // off here and on the other side buttons, so that Enter goes to OK.
  properties_->setAutoDefault(false);

  auto* how = new QGridLayout(howGroup);
  how->addWidget(useArea_, 0, 1);
  how->addWidget(locationLabel_, 1, 0);
  how->addWidget(location_, 1, 1);
  how->addWidget(cardLabel_, 2, 0);
  how->addWidget(card_, 2, 1);
  how->addWidget(properties_, 3, 1, Qt::AlignLeft);
  how->setColumnStretch(1, 1);

  auto* connectGroup = new QGroupBox(QStringLiteral("Connect Using:"), this);
  Identify(connectGroup, 1104);
  auto* lineLabel = new QLabel(QStringLiteral("TAPI &Line:"), connectGroup);
  Identify(lineLabel, 1018);
  line_ = new QComboBox(connectGroup);
  Identify(line_, 1001);
  line_->setMinimumContentsLength(24);
  line_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  lineLabel->setBuddy(line_);
  icon_ = new QLabel(connectGroup);
  Identify(icon_, 1022);
  icon_->setAlignment(Qt::AlignCenter);
  configure_ = new QPushButton(QStringLiteral("Con&figure Line..."), connectGroup);
  Identify(configure_, 1002);
  configure_->setAutoDefault(false);

  auto* connectUsing = new QGridLayout(connectGroup);
  connectUsing->addWidget(lineLabel, 0, 0);
  connectUsing->addWidget(line_, 0, 1);
  connectUsing->addWidget(icon_, 1, 0);
  connectUsing->addWidget(configure_, 1, 1, Qt::AlignLeft);
  connectUsing->setColumnStretch(1, 1);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  Identify(ok_, 1005);
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  Identify(cancel_, 2);
  cancel_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addStretch();

  auto* all = new QVBoxLayout(this);
  all->addWidget(howGroup);
  all->addWidget(connectGroup);
  all->addLayout(buttons);

  // The labels line up across both groups.
  const int labelWidth = std::max({locationLabel_->sizeHint().width(),
                                   cardLabel_->sizeHint().width(), lineLabel->sizeHint().width()});
  how->setColumnMinimumWidth(0, labelWidth);
  connectUsing->setColumnMinimumWidth(0, labelWidth);

  // Tab follows the order of creation unless told otherwise, and the layout shows the controls in
  // another one. The calls form a chain, each starting from the widget the previous one placed.
  setTabOrder(useArea_, location_);
  setTabOrder(location_, card_);
  setTabOrder(card_, properties_);
  setTabOrder(properties_, line_);
  setTabOrder(line_, configure_);
  setTabOrder(configure_, ok_);
  setTabOrder(ok_, cancel_);

  // The search goes through nested children as well, including those Qt creates inside a combo
  // box. These carry no identifier and are passed over.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (!w->property(kIdProperty).isValid()) continue;
    w->installEventFilter(this);
    // With this policy the widget emits the signal below instead of opening a menu of its own,
    // such as the edit menu of the card field.
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& pos) {
      QMenu menu(this);
      QAction* whatsThis = menu.addAction(QStringLiteral("&What's This?"));
      const QPoint at = w->mapToGlobal(pos);
      // exec returns null when the menu is dismissed, which never equals the action, so no help
      // opens then.
      if (menu.exec(at) == whatsThis) HelpRequest(w, at);
    });
  }

  // clicked and activated are emitted for the user's actions, not for setChecked or
  // setCurrentIndex. Show can therefore write to the widgets without setting off these steps
  // again.
  connect(useArea_, &QCheckBox::clicked, this, [this](bool checked) {
    form_.useArea = checked;
    Run(UseAreaClicked);
  });
  connect(location_, &QComboBox::activated, this, [this](int index) {
    // The form must have the new selection before the step runs, as LocationChosen reads it from
    // there.
    form_.locationSelection = index;
    Run(LocationChosen);
  });
  connect(line_, &QComboBox::activated, this, [this](int index) {
    form_.lineSelection = index;
    Run(LineAccepted);
  });
  connect(properties_, &QPushButton::clicked, this, [this] { Run(DialingProperties); });
  connect(configure_, &QPushButton::clicked, this, [this] { Run(ConfigureLine); });
  connect(ok_, &QPushButton::clicked, this, [this] { PressOk(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TapiSettingsDialog::Show() {
  // Data flows one way here, from the form to the widgets. A value the user changed must be in the
  // form before this runs, or it is overwritten.
  Fill(line_, form_.lines, form_.lineSelection);
  Fill(location_, form_.locations, form_.locationSelection);
  useArea_->setChecked(form_.useArea);
  card_->setText(Text(form_.cardText));
  // A line's icon the desktop's theme lacks shows as a generic device.
  if (!form_.iconName.empty()) {
    const QIcon icon =
        QIcon::fromTheme(Text(form_.iconName), style()->standardIcon(QStyle::SP_DriveNetIcon));
    // Two text lines high, so the icon scales with the font: a line height of 16 gives 32 by 32
    // pixels.
    const int side = 2 * fontMetrics().height();
    icon_->setPixmap(icon.pixmap(side, side));
  } else {
    icon_->setText(Text(form_.iconText));
  }
  for (QWidget* w : {static_cast<QWidget*>(locationLabel_), static_cast<QWidget*>(location_),
                     static_cast<QWidget*>(cardLabel_), static_cast<QWidget*>(card_)})
    w->setEnabled(form_.locationEnabled);
  properties_->setEnabled(form_.propertiesEnabled);
  configure_->setEnabled(form_.configureEnabled);
  ok_->setEnabled(form_.okEnabled);
}

void TapiSettingsDialog::Run(void (*step)(Core&, SettingsForm&)) {
  // A step may change several fields at once, such as the number, the card and which buttons are
  // enabled, so the whole form is shown again and not just the control that was used.
  step(core_, form_);
  Show();
}

bool TapiSettingsDialog::PressOk() {
  const int confirmed = ConfirmSettings(core_, form_);
  // Shown even when the dialog stays open, because the check inside may have changed the icon or
  // the enabled buttons.
  Show();
  if (confirmed != 1) return false;
  accept();
  return true;
}

QWidget* TapiSettingsDialog::Control(int id) const {
  for (QWidget* w : findChildren<QWidget*>()) {
    // A missing property also converts to 0, so isValid keeps a search for 0 from returning a
    // widget without an identifier.
    if (w->property(kIdProperty).toInt() == id && w->property(kIdProperty).isValid()) return w;
  }
  return nullptr;
}

bool TapiSettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (w && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    // From the keyboard there is no pointer position to use, so help opens at the control's lower
    // left corner. Returning true ends the key press here, and it is not handled a second time by
    // a parent.
    HelpRequest(w, w->mapToGlobal(QPoint(0, w->height())));
    return true;
  }
  // The title bar's help button: every control answers with its topic.
  if (event->type() == QEvent::QueryWhatsThis) return true;
  if (w && event->type() == QEvent::WhatsThis) {
    HelpRequest(w, static_cast<QHelpEvent*>(event)->globalPos());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TapiSettingsDialog::HelpRequest(QWidget* widget, const QPoint& at) {
  const int id = widget->property(kIdProperty).toInt();
  // Identifiers 1 to 1100 pass. The group boxes, 1103 and 1104, stop here, and so does a widget
  // without an identifier, which reads as 0. Cancel passes with its 2 and is handed on as topic 0.
  if (id <= 0 || id >= kFirstIdWithoutHelp || !help_) return;
  help_(widget, TopicOf(id), at);
}

}  // namespace horalta
