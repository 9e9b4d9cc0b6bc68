/*
 * Edits locations and calling cards in a dialog with a live preview of what would be dialed. The
 * dialog works on its own copy of the data: an edit writes one field into the location or card
 * shown, and Refresh then checks the copy, sets OK and translates the address again. ShowLocation
 * and ShowCard go the other way, from data to widgets, with filling_ set so that the widgets'
 * signals don't write back. The dialog saves nothing until accept, which then announces the
 * change.
 */
#include "dialing_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "address_translation.h"
#include "card_rules.h"
#include "countries.h"
#include "dialing_store.h"
#include "horalta/telephony_abi.h"
#include "paths.h"
#include "translation_api.h"

namespace horalta::service {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// One line about a location, for the non-interactive runs.
std::string Summary(const DialingData& data) {
  // Both pointers are used unchecked: the current location must exist and its region be in
  // Countries(). The card may be missing, and then reads as none.
  const Location& l = *data.CurrentLocation();
  const Country& c = *CountryByRegion(l.region);
  const CallingCard* card = data.FindCard(l.cardId);
  return l.name + ": " + c.name + " (" + std::to_string(c.callingCode) + "), area code " +
         (l.areaCode.empty() ? std::string("none") : l.areaCode) + ", " +
         (l.pulse ? "pulse" : "tone") + " dialing, " +
         (card ? "calling card " + card->name : std::string("no calling card"));
}

// A name not yet taken: base, else base 2, base 3, ...
template <typename Entry>
std::string FreeName(const std::vector<Entry>& entries, const std::string& base) {
  // With "New Card" and "New Card 2" taken this returns "New Card 3". The list is finite, so the
  // loop ends.
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? base : base + " " + std::to_string(n);
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return e.name == name; })) {
      return name;
    }
  }
}

// What keeps OK disabled: a fault of the data, or a card chosen for a
// location that it could not dial with.
std::string Fault(const DialingData& data) {
  if (std::string fault = DialingDataFault(data); !fault.empty()) return fault;
  for (const Location& l : data.locations) {
    const CallingCard* card = data.FindCard(l.cardId);
    // No card, or a card with a number, can't fail here. A card without one is a fault only when a
    // location uses it and one of its rules has {card}, so this check lets unused cards stay
    // incomplete.
    if (!card || !card->number.empty()) continue;
    for (const std::string* rule :
         {&card->localRule, &card->longDistanceRule, &card->internationalRule}) {
      if (RuleUsesCard(*rule)) return "Calling card \"" + card->name + "\" needs its number.";
    }
  }
  return {};
}

QLineEdit* CodeEdit(QWidget* parent, const char* name, const char* allowed) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  // The star lets the field be empty, and the validator matches the whole text, so one character
  // outside the class is refused as it is typed.
  edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QString(allowed) + "*"), edit));
  return edit;
}

// Keeps the location and card shown by identifier rather than by pointer, since data_ holds them
// in vectors whose entries move when others are added or removed. At least one location must exist
// at all times: ShowLocation and Shown rely on it, and the Remove button leaves the last one.
class DialingDialog : public QDialog {
 public:
  DialingDialog(QWidget* owner, DialingData dialing, bool damaged, const QString& address)
      : QDialog(owner), data_(std::move(dialing)), damaged_(damaged), address_(address) {
    setWindowTitle("Dialing Properties");
    // The order matters: Connect needs the widgets, and the first fill comes last so that it also
    // sets the preview, the enabled states and OK.
    BuildWidgets();
    Connect();
    FillLocationList(data_.currentLocationId);
  }

  void accept() override {
    if (!Fault(data_).empty()) return;
    data_.currentLocationId = locationId_;
    // Before the save, which would otherwise write over the damaged file. If saving fails the
    // dialog stays open with the edits, and damaged_ stays set for the next try.
    if (damaged_) KeepDamagedDialingFile();
    if (SaveDialingData(data_) != 0) {
      QMessageBox::warning(
          this, "Dialing Properties",
          "The dialing settings could not be saved in " + Q(SettingsDirectory()) + ".");
      return;
    }
    damaged_ = false;
    // Announced only after a successful save, so that whoever reads the settings again in answer
    // finds the new ones.
    AnnounceTranslateChange();
    QDialog::accept();
  }

 private:
  Location& Shown() { return *data_.FindLocation(locationId_); }
  // Null when there is no card: an empty list has no current data, which reads as 0, the value a
  // location holds for no card. Callers have to allow for it.
  CallingCard* ShownCard() { return data_.FindCard(cardList_->currentData().toUInt()); }

  void BuildWidgets() {
    auto* top = new QVBoxLayout(this);
    // Grows with a long preview or a fault shown, never clips them.
    top->setSizeConstraint(QLayout::SetMinimumSize);
    if (damaged_) {
      top->addWidget(
          new QLabel("The dialing settings were damaged. These are fresh ones: OK saves them,\n"
                     "and keeps the damaged file as dialing.ini.damaged.",
                     this));
    }

    auto* where = new QGroupBox("Location", this);
    auto* whereForm = new QFormLayout(where);
    locationList_ = new QComboBox(where);
    locationList_->setObjectName("locationList");
    newLocation_ = new QPushButton("&New", where);
    newLocation_->setObjectName("newLocation");
    removeLocation_ = new QPushButton("Remo&ve", where);
    removeLocation_->setObjectName("removeLocation");
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(locationList_, 1);
    listRow->addWidget(newLocation_);
    listRow->addWidget(removeLocation_);
    auto* listLabel = new QLabel("Dialing &from:", where);
    listLabel->setBuddy(locationList_);
    whereForm->addRow(listLabel, listRow);
    locationName_ = new QLineEdit(where);
    locationName_->setObjectName("locationName");
    locationName_->setMaxLength(100);
    whereForm->addRow("Location n&ame:", locationName_);
    country_ = new QComboBox(where);
    country_->setObjectName("country");
    country_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    country_->setMinimumContentsLength(24);
    // Sorted by name for the reader; pointers suffice since Countries() doesn't change. The region
    // code stored with each entry, not its place in the list, links it to a location.
    std::vector<const Country*> byName;
    for (const Country& c : Countries()) byName.push_back(&c);
    std::sort(byName.begin(), byName.end(),
              [](const Country* a, const Country* b) { return a->name < b->name; });
    for (const Country* c : byName) {
      country_->addItem(Q(c->name) + " (" + QString::number(c->callingCode) + ")", Q(c->region));
    }
    whereForm->addRow("&Country or region:", country_);
    areaCode_ = CodeEdit(where, "areaCode", "[0-9]");
    whereForm->addRow("A&rea code:", areaCode_);
    top->addWidget(where);

    auto* how = new QGroupBox("How to dial from this location", this);
    auto* howForm = new QFormLayout(how);
    // The same set as IsDialCharacter: digits, *, # and the modifiers. The two have to be changed
    // together.
    constexpr const char* kDialCode = "[0-9*#,Ww@$?!]";
    localAccess_ = CodeEdit(how, "localAccess", kDialCode);
    howForm->addRow("Outside line for &local calls:", localAccess_);
    longDistanceAccess_ = CodeEdit(how, "longDistanceAccess", kDialCode);
    howForm->addRow("Outside line for long &distance:", longDistanceAccess_);
    tone_ = new QRadioButton("&Tone dialing", how);
    tone_->setObjectName("tone");
    pulse_ = new QRadioButton("&Pulse dialing", how);
    pulse_->setObjectName("pulse");
    auto* mode = new QButtonGroup(how);
    mode->addButton(tone_);
    mode->addButton(pulse_);
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(tone_);
    modeRow->addWidget(pulse_);
    modeRow->addStretch(1);
    howForm->addRow("Dial using:", modeRow);
    callWaiting_ = new QCheckBox("This line has call &waiting; to disable it, dial:", how);
    callWaiting_->setObjectName("callWaiting");
    cancelCallWaiting_ = CodeEdit(how, "cancelCallWaiting", kDialCode);
    howForm->addRow(callWaiting_, cancelCallWaiting_);
    top->addWidget(how);

    auto* cards = new QGroupBox("Calling card", this);
    auto* cardForm = new QFormLayout(cards);
    useCard_ = new QCheckBox("Dial with a callin&g card:", cards);
    useCard_->setObjectName("useCard");
    cardList_ = new QComboBox(cards);
    cardList_->setObjectName("cardList");
    newCard_ = new QPushButton("N&ew Card", cards);
    newCard_->setObjectName("newCard");
    removeCard_ = new QPushButton("Rem&ove Card", cards);
    removeCard_->setObjectName("removeCard");
    auto* cardRow = new QHBoxLayout;
    cardRow->addWidget(cardList_, 1);
    cardRow->addWidget(newCard_);
    cardRow->addWidget(removeCard_);
    cardForm->addRow(useCard_, cardRow);
    cardName_ = new QLineEdit(cards);
    cardName_->setObjectName("cardName");
    cardName_->setMaxLength(100);
    cardForm->addRow("Card na&me:", cardName_);
    cardNumber_ = CodeEdit(cards, "cardNumber", "[0-9*#]");
    cardNumber_->setEchoMode(QLineEdit::Password);
    cardForm->addRow("Card num&ber:", cardNumber_);
    // The rules have no validator, since text such as "{num" has to pass while a field is being
    // typed.
    localRule_ = new QLineEdit(cards);
    localRule_->setObjectName("localRule");
    cardForm->addRow("Rule for local call&s:", localRule_);
    longDistanceRule_ = new QLineEdit(cards);
    longDistanceRule_->setObjectName("longDistanceRule");
    cardForm->addRow("Rule for long d&istance:", longDistanceRule_);
    internationalRule_ = new QLineEdit(cards);
    internationalRule_->setObjectName("internationalRule");
    cardForm->addRow("R&ule for international:", internationalRule_);
    auto* ruleHelp = new QLabel(
        "A rule dials {number}, {area}, {country}, {card}, {intl} (the international prefix)\n"
        "and {trunk} (the prefix for another area), with digits, * and #. $ waits for the\n"
        "card's tone, W for a dial tone, @ for quiet, ? for you, and a comma pauses.",
        cards);
    cardForm->addRow(ruleHelp);
    top->addWidget(cards);

    auto* preview = new QGroupBox("Number to dial", this);
    auto* previewForm = new QFormLayout(preview);
    previewAddress_ = new QLabel(preview);
    previewAddress_->setObjectName("previewAddress");
    previewAddress_->setText(address_.isEmpty() ? "(none)" : address_);
    previewForm->addRow("Number:", previewAddress_);
    previewDialed_ = new QLabel(preview);
    previewDialed_->setObjectName("previewDialed");
    previewForm->addRow("Dials:", previewDialed_);
    top->addWidget(preview);

    fault_ = new QLabel(this);
    fault_->setObjectName("fault");
    top->addWidget(fault_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons_);
  }

  // Each edit writes its field into the location or card shown, then the
  // preview and the OK button follow.
  void Connect() {
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(locationList_, &QComboBox::currentIndexChanged, this, [this](int index) {
      if (filling_ || index < 0) return;
      ShowLocation(locationList_->itemData(index).toUInt());
    });
    connect(newLocation_, &QPushButton::clicked, this, [this] {
      Location l;
      l.name = FreeName(data_.locations, "New Location");
      // Takes over the country shown, so that the new location starts with a region instead of an
      // empty one.
      l.region = Shown().region;
      FillLocationList(data_.AddLocation(std::move(l)).id);
      locationName_->setFocus();
      locationName_->selectAll();
    });
    connect(removeLocation_, &QPushButton::clicked, this, [this] {
      if (data_.locations.size() < 2) return;
      const uint32_t gone = locationId_;
      std::erase_if(data_.locations, [gone](const Location& l) { return l.id == gone; });
      // Keeps data_ from naming a location that is gone while Refresh checks it; accept sets the
      // final value.
      if (data_.currentLocationId == gone) data_.currentLocationId = data_.locations.front().id;
      FillLocationList(data_.locations.front().id);
    });
    connect(locationName_, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (filling_) return;
      Shown().name = S(text.trimmed());
      locationList_->setItemText(locationList_->currentIndex(), text.trimmed());
      Refresh();
    });
    connect(country_, &QComboBox::currentIndexChanged, this, [this](int index) {
      if (filling_ || index < 0) return;
      Shown().region = S(country_->itemData(index).toString());
      Refresh();
    });
    Edits(areaCode_, [](Location& l) -> std::string& { return l.areaCode; });
    Edits(localAccess_, [](Location& l) -> std::string& { return l.localAccess; });
    Edits(longDistanceAccess_, [](Location& l) -> std::string& { return l.longDistanceAccess; });
    Edits(cancelCallWaiting_, [](Location& l) -> std::string& { return l.cancelCallWaiting; });
    // One connection serves both buttons: they are exclusive, so choosing tone switches pulse_ off
    // and arrives here as false.
    connect(pulse_, &QRadioButton::toggled, this, [this](bool on) {
      if (filling_) return;
      Shown().pulse = on;
      Refresh();
    });
    connect(callWaiting_, &QCheckBox::toggled, this, [this](bool on) {
      // Before the filling_ test, so the field follows the box also while a location is being
      // shown.
      cancelCallWaiting_->setEnabled(on);
      if (filling_) return;
      Shown().callWaiting = on;
      Refresh();
    });
    connect(useCard_, &QCheckBox::toggled, this, [this](bool on) {
      if (filling_) return;
      CallingCard* card = ShownCard();
      // 0 means no card. The list keeps its choice, so checking the box again brings the same card
      // back.
      Shown().cardId = on && card ? card->id : 0;
      EnableCardControls();
      Refresh();
    });
    connect(cardList_, &QComboBox::currentIndexChanged, this, [this](int index) {
      if (filling_ || index < 0) return;
      // With the box clear the list only picks the card to edit, and the location stays without
      // one.
      if (useCard_->isChecked()) Shown().cardId = cardList_->itemData(index).toUInt();
      ShowCard();
      Refresh();
    });
    connect(newCard_, &QPushButton::clicked, this, [this] {
      // A new card starts with the rules of the card shown, or with those of the first seeded card
      // when there is none. FillCardList leaves an entry chosen whenever the list isn't empty,
      // which the dereference relies on.
      CallingCard c = data_.cards.empty() ? SeedDialingData().cards.front() : *ShownCard();
      c.name = FreeName(data_.cards, "New Card");
      // The number isn't copied. If the box is checked and a rule uses {card}, Fault keeps OK
      // disabled until one is typed.
      c.number.clear();
      FillCardList(data_.AddCard(std::move(c)).id);
      // The refill was muted by filling_, so the list's own handler hasn't set the location's
      // card.
      if (useCard_->isChecked()) Shown().cardId = cardList_->currentData().toUInt();
      cardName_->setFocus();
      cardName_->selectAll();
      Refresh();
    });
    connect(removeCard_, &QPushButton::clicked, this, [this] {
      if (CallingCard* card = ShownCard()) data_.RemoveCard(card->id);
      // Shows everything anew, since the card removed may have been this location's: useCard_ is
      // cleared when FindCard no longer finds it, and FillCardList then picks the first one left.
      ShowLocation(locationId_);
    });
    connect(cardName_, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (filling_) return;
      if (CallingCard* card = ShownCard()) card->name = S(text.trimmed());
      cardList_->setItemText(cardList_->currentIndex(), text.trimmed());
      Refresh();
    });
    CardEdits(cardNumber_, [](CallingCard& c) -> std::string& { return c.number; });
    CardEdits(localRule_, [](CallingCard& c) -> std::string& { return c.localRule; });
    CardEdits(longDistanceRule_, [](CallingCard& c) -> std::string& { return c.longDistanceRule; });
    CardEdits(internationalRule_,
              [](CallingCard& c) -> std::string& { return c.internationalRule; });
  }

  // field returns a reference to the member to write, looked up at each change because another
  // location may be on show by then. The text is stored untrimmed; the validators of these fields
  // let no space be typed.
  template <typename Field>
  void Edits(QLineEdit* edit, Field field) {
    connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& text) {
      if (filling_) return;
      field(Shown()) = S(text);
      Refresh();
    });
  }
  // Trims, unlike Edits, because rules may contain spaces. With no card on show nothing is
  // written.
  template <typename Field>
  void CardEdits(QLineEdit* edit, Field field) {
    connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& text) {
      if (filling_) return;
      if (CallingCard* card = ShownCard()) field(*card) = S(text.trimmed());
      Refresh();
    });
  }

  void FillLocationList(uint32_t select) {
    // Adding the first entry to an empty combo box makes it current and fires the signal, which
    // would call ShowLocation in the middle of the fill.
    filling_ = true;
    locationList_->clear();
    for (const Location& l : data_.locations) locationList_->addItem(Q(l.name), l.id);
    filling_ = false;
    ShowLocation(select);
  }

  void FillCardList(uint32_t select) {
    filling_ = true;
    cardList_->clear();
    for (const CallingCard& c : data_.cards) cardList_->addItem(Q(c.name), c.id);
    // A location without a card passes 0, which isn't found, and the first card is shown instead,
    // ready to edit but not used. On an empty list the index stays -1.
    const int index = cardList_->findData(select);
    cardList_->setCurrentIndex(index >= 0 ? index : 0);
    filling_ = false;
    ShowCard();
  }

  void ShowLocation(uint32_t id) {
    if (!data_.FindLocation(id)) id = data_.locations.front().id;
    locationId_ = id;
    const Location& l = Shown();
    filling_ = true;
    locationList_->setCurrentIndex(locationList_->findData(id));
    locationName_->setText(Q(l.name));
    country_->setCurrentIndex(country_->findData(Q(l.region)));
    areaCode_->setText(Q(l.areaCode));
    localAccess_->setText(Q(l.localAccess));
    longDistanceAccess_->setText(Q(l.longDistanceAccess));
    (l.pulse ? pulse_ : tone_)->setChecked(true);
    callWaiting_->setChecked(l.callWaiting);
    // Set outright, because toggled doesn't fire when the box already had this state.
    cancelCallWaiting_->setEnabled(l.callWaiting);
    cancelCallWaiting_->setText(Q(l.cancelCallWaiting));
    useCard_->setChecked(data_.FindCard(l.cardId) != nullptr);
    filling_ = false;
    removeLocation_->setEnabled(data_.locations.size() > 1);
    // Only after this fill is over: filling_ is a plain flag, not a counter, and FillCardList
    // clears it on its way out, which would unmute the rest of a fill around it.
    FillCardList(l.cardId);
    Refresh();
  }

  void ShowCard() {
    const CallingCard* card = ShownCard();
    filling_ = true;
    cardName_->setText(card ? Q(card->name) : QString());
    cardNumber_->setText(card ? Q(card->number) : QString());
    localRule_->setText(card ? Q(card->localRule) : QString());
    longDistanceRule_->setText(card ? Q(card->longDistanceRule) : QString());
    internationalRule_->setText(card ? Q(card->internationalRule) : QString());
    filling_ = false;
    EnableCardControls();
  }

  // newCard_ is left out, so the first card can be made when there is none.
  void EnableCardControls() {
    const bool any = ShownCard() != nullptr;
    useCard_->setEnabled(any);
    cardList_->setEnabled(any);
    removeCard_->setEnabled(any);
    for (QLineEdit* e : {cardName_, cardNumber_, localRule_, longDistanceRule_, internationalRule_})
      e->setEnabled(any);
  }

  // Checks the whole of data_, not just the entries shown, so a fault in another location also
  // disables OK. The preview is worked out even while there is a fault.
  void Refresh() {
    const std::string fault = Fault(data_);
    fault_->setText(Q(fault));
    fault_->setVisible(!fault.empty());
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(fault.empty());
    if (address_.isEmpty()) {
      previewDialed_->setText("(nothing to dial)");
      return;
    }
    Translation t;
    // The location shown is passed rather than the current one, so the preview follows the list
    // before anything is saved.
    const int32_t r = TranslateAddress(data_, locationId_, S(address_), 0,
                                       LINETRANSLATEOPTION_CANCELCALLWAITING, t);
    if (r == 0) {
      previewDialed_->setText(Q(t.displayable));
    } else if (r == LINEERR_INVALCARD) {
      previewDialed_->setText("(not with this calling card)");
    } else {
      previewDialed_->setText("(this number cannot be dialed)");
    }
  }

  DialingData data_;
  bool damaged_;
  QString address_;
  uint32_t locationId_ = 0;
  bool filling_ = false;  // while the widgets are set from the data

  QComboBox* locationList_ = nullptr;
  QPushButton* newLocation_ = nullptr;
  QPushButton* removeLocation_ = nullptr;
  QLineEdit* locationName_ = nullptr;
  QComboBox* country_ = nullptr;
  QLineEdit* areaCode_ = nullptr;
  QLineEdit* localAccess_ = nullptr;
  QLineEdit* longDistanceAccess_ = nullptr;
  QRadioButton* tone_ = nullptr;
  QRadioButton* pulse_ = nullptr;
  QCheckBox* callWaiting_ = nullptr;
  QLineEdit* cancelCallWaiting_ = nullptr;
  QCheckBox* useCard_ = nullptr;
  QComboBox* cardList_ = nullptr;
  QPushButton* newCard_ = nullptr;
  QPushButton* removeCard_ = nullptr;
  QLineEdit* cardName_ = nullptr;
  QLineEdit* cardNumber_ = nullptr;
  QLineEdit* localRule_ = nullptr;
  QLineEdit* longDistanceRule_ = nullptr;
  QLineEdit* internationalRule_ = nullptr;
  QLabel* previewAddress_ = nullptr;
  QLabel* previewDialed_ = nullptr;
  QLabel* fault_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace

int32_t RunDialingDialog(void* owner, const std::string& address) {
  DialingData data;
  const bool damaged = LoadDialingData(data) != 0;
  // Comes before the application check, since a line on stderr needs no QApplication. Summary is
  // skipped for damaged data, whose current location may not exist.
  if (NonInteractive()) {
    const std::string text = damaged ? "the dialing settings are damaged" : Summary(data);
    std::fprintf(stderr, "box: Dialing Properties: %s\n", text.c_str());
    return damaged ? LINEERR_INIFILECORRUPT : 0;
  }
  const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Qt allows widgets only in the thread of the QApplication, so a call from another thread fails
  // here instead of opening a dialog.
  if (!app || QThread::currentThread() != app->thread()) return LINEERR_OPERATIONFAILED;
  if (damaged) data = SeedDialingData();
  DialingDialog dialog(static_cast<QWidget*>(owner), std::move(data), damaged, Q(address));
  dialog.exec();
  // 0 for OK and Cancel alike; accept has already told the user about a failed save.
  return 0;
}

}  // namespace horalta::service
