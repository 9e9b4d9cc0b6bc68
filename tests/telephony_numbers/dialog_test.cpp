// The dialing-properties dialog: driven by its widgets offscreen, in a
// non-interactive run, and without a QApplication.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "numbers_fixture.h"

namespace horalta::test {
namespace {

class DialingDialog : public NumbersTest {
 protected:
  // Opens the dialog over an offscreen application, runs steps on it while
  // it is up, and returns the dialog function's result.
  int32_t RunDialog(const char* address, const std::function<void(QDialog&)>& steps) {
    int argc = 1;
    char name[] = "test_telephony_numbers";
    char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    bool ran = false;
    QTimer::singleShot(0, &qt, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), "Dialing Properties");
      ran = true;
      steps(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    const int32_t result = lineTranslateDialog(app_, 0, HORALTA_TAPI_VERSION_1_4, nullptr, address);
    EXPECT_TRUE(ran);
    return result;
  }
  template <typename W>
  static W& Find(QDialog& d, const char* name) {
    W* w = d.findChild<W*>(name);
    if (!w) {
      ADD_FAILURE() << "no widget " << name;
      std::abort();
    }
    return *w;
  }
  static QPushButton& Ok(QDialog& d) {
    return *d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  }
  std::vector<uint8_t> Caps() {
    return ReadGrowing<HoraltaLineTranslateCaps>([&](HoraltaLineTranslateCaps* caps) {
      return lineGetTranslateCaps(app_, HORALTA_TAPI_VERSION_1_4, caps);
    });
  }
};

TEST_F(DialingDialog, ANewLocationWithItsAreaCodeBecomesCurrentOnOk) {
  WriteStore(kSampleStore);
  const int32_t result = RunDialog("+49 (531) 512038", [&](QDialog& d) {
    EXPECT_EQ(Find<QComboBox>(d, "locationList").currentText(), "Braunschweig");
    EXPECT_EQ(Find<QLabel>(d, "previewDialed").text(), "512038");
    Find<QPushButton>(d, "newLocation").click();
    Find<QLineEdit>(d, "locationName").setText("Hannover");
    Find<QLineEdit>(d, "areaCode").setText("511");
    // From another area of the same country: the trunk prefix and the area.
    EXPECT_EQ(Find<QLabel>(d, "previewDialed").text(), "0 531 512038");
    // A card for it: its number is masked, and shown masked.
    Find<QCheckBox>(d, "useCard").setChecked(true);
    EXPECT_EQ(Find<QLineEdit>(d, "cardNumber").echoMode(), QLineEdit::Password);
    EXPECT_EQ(Find<QLabel>(d, "previewDialed").text(), "0 531 512038 $ [card number]");
    // A card that still needs its number cannot be chosen until it has one.
    Find<QComboBox>(d, "cardList").setCurrentIndex(1);
    EXPECT_FALSE(Ok(d).isEnabled());
    Find<QLineEdit>(d, "cardNumber").setText("4711");
    EXPECT_TRUE(Ok(d).isEnabled());
    // Two locations of one name cannot be saved.
    Find<QLineEdit>(d, "locationName").setText("Boulder");
    EXPECT_FALSE(Ok(d).isEnabled());
    EXPECT_FALSE(Find<QLabel>(d, "fault").text().isEmpty());
    Find<QLineEdit>(d, "locationName").setText("Hannover");
    ASSERT_TRUE(Ok(d).isEnabled());
    Ok(d).click();
  });
  EXPECT_EQ(result, 0);
  const std::vector<Message> expected{{0, LINE_LINEDEVSTATE, LINEDEVSTATE_TRANSLATECHANGE, 0, 0}};
  EXPECT_EQ(Deliver(), expected);

  const auto record = Caps();
  const auto& caps = *reinterpret_cast<const HoraltaLineTranslateCaps*>(record.data());
  ASSERT_EQ(caps.numLocations, 5u);
  HoraltaLineLocationEntry added{};
  std::memcpy(&added, record.data() + caps.locationListOffset + 4 * sizeof added, sizeof added);
  EXPECT_EQ(caps.currentLocationId, added.permanentLocationId);
  EXPECT_EQ(added.permanentLocationId, 5u);
  EXPECT_EQ(Text(record, added.locationNameSize, added.locationNameOffset), "Hannover");
  EXPECT_EQ(Text(record, added.cityCodeSize, added.cityCodeOffset), "511");
  EXPECT_EQ(added.countryCode, 49u);
  EXPECT_EQ(added.preferredCardId, 2u);
  EXPECT_NE(ReadStore().find("Number=4711"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(StorePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DialingDialog, CancelChangesNothing) {
  WriteStore(kSampleStore);
  EXPECT_EQ(RunDialog(nullptr,
                      [&](QDialog& d) {
                        EXPECT_EQ(Find<QLabel>(d, "previewAddress").text(), "(none)");
                        Find<QComboBox>(d, "locationList").setCurrentIndex(2);
                        EXPECT_EQ(Find<QLineEdit>(d, "locationName").text(), "Office");
                        Find<QLineEdit>(d, "areaCode").setText("30");
                        Find<QPushButton>(d, "removeLocation").click();
                        d.reject();
                      }),
            0);
  EXPECT_EQ(ReadStore(), kSampleStore);
  EXPECT_TRUE(Deliver().empty());
}

// A screen reader names every control the user acts on as its label reads,
// without the mnemonic's mark.
TEST_F(DialingDialog, EveryControlIsNamedForAScreenReader) {
  WriteStore(kSampleStore);
  RunDialog(nullptr, [&](QDialog& d) {
    std::vector<std::string> unnamed;
    for (QWidget* w : d.findChildren<QWidget*>()) {
      const bool acts = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                        (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parent()));
      if (!acts || !w->isVisibleTo(&d)) continue;
      QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
      const QString name = iface ? iface->text(QAccessible::Name) : QString();
      if (name.trimmed().isEmpty() || name.contains(QLatin1Char('&')))
        unnamed.push_back(w->objectName().toStdString() + ": \"" + name.toStdString() + "\"");
    }
    EXPECT_EQ(unnamed, std::vector<std::string>{});
  });
}

TEST_F(DialingDialog, ADamagedFileOpensFreshAndIsKeptAside) {
  WriteStore("[Dialing]\nCurrentLocation=3\n");
  RunDialog("+49 (531) 512038", [&](QDialog& d) {
    EXPECT_EQ(Find<QComboBox>(d, "locationList").currentText(), "Germany");
    Ok(d).click();
  });
  std::ifstream kept(StorePath() + ".damaged");
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "[Dialing]\nCurrentLocation=3\n");
  EXPECT_FALSE(Caps().empty());
}

TEST_F(DialingDialog, NonInteractiveRunsSayWhatTheyWouldShow) {
  WriteStore(kSampleStore);
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(lineTranslateDialog(app_, 0, HORALTA_TAPI_VERSION_1_4, nullptr, "+49 (531) 512038"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "box: Dialing Properties: Braunschweig: Germany (49), area code 531, tone dialing, no "
            "calling card\n");
  EXPECT_EQ(ReadStore(), kSampleStore);
}

TEST_F(DialingDialog, NonInteractiveRunsLeaveADamagedFileDamaged) {
  WriteStore("[Dialing]\nCurrentLocation=3\n");
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(lineTranslateDialog(app_, 0, HORALTA_TAPI_VERSION_1_4, nullptr, nullptr),
            LINEERR_INIFILECORRUPT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "box: Dialing Properties: the dialing settings are damaged\n");
  EXPECT_EQ(ReadStore(), "[Dialing]\nCurrentLocation=3\n");
}

TEST_F(DialingDialog, NeedsAnApplicationAndAHandle) {
  WriteStore(kSampleStore);
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(lineTranslateDialog(app_, 0, HORALTA_TAPI_VERSION_1_4, nullptr, nullptr),
            LINEERR_OPERATIONFAILED);
  EXPECT_EQ(lineTranslateDialog(app_ + 100, 0, HORALTA_TAPI_VERSION_1_4, nullptr, nullptr),
            LINEERR_INVALAPPHANDLE);
}

}  // namespace
}  // namespace horalta::test
