#include "display/clock_face_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QImage>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPaintEvent>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <vector>

#include "display/clock_font_dialog.h"
#include "support/fake_desktop.h"
#include "sync/core.h"

namespace horalta {
namespace {

// One application for the whole program, ended before the exit handlers run
// (Qt's own globals are gone by then).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[13] = "test_display";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr uint32_t kRed = 0x000000FF;  // a Windows colour value
const QRgb kRedRgb = qRgb(255, 0, 0);
const QRgb kFaceRgb = qRgb(0xC0, 0xC0, 0xC0);

SYSTEMTIME Thursday(int hour, int minute, int second) {
  SYSTEMTIME t;
  t.wYear = 1999;
  t.wMonth = 5;
  t.wDay = 20;
  t.wDayOfWeek = 4;
  t.wHour = uint16_t(hour);
  t.wMinute = uint16_t(minute);
  t.wSecond = uint16_t(second);
  return t;
}

int CountPixels(const QImage& image, QRgb rgb, QRect area = {}) {
  if (area.isNull()) area = image.rect();
  area &= image.rect();
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF)) ++n;
  return n;
}

// Records the rectangles of the paint events the widget receives.
class PaintRecorder : public QObject {
 public:
  std::vector<QRect> rects;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(e)->rect());
    return false;
  }
};

class ClockFaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core.desktop = &desktop;
    core.settings.Color = kRed;
    core.settings.ThreeD = 1;
    core.settings.ShowDate = 1;
    core.settings.Options[8] = 2;
    core.run.Now = Thursday(12, 34, 56);
    core.run.RedrawAll = false;
    core.settings.QualityLine = 0;  // the face alone, unless a test wants the line
  }

  // A widget of the given size that has shown the current Now once.
  std::unique_ptr<ClockFaceWidget> MakeFace(int w, int h) {
    auto face = std::make_unique<ClockFaceWidget>(core.settings, core.run);
    face->resize(w, h);
    face->Relayout();  // a hidden widget gets its resize event only when shown
    face->RefreshDisplay(false);
    return face;
  }

  static QImage Shot(ClockFaceWidget& face) {
    return face.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  test::FakeDesktop desktop;
  Core core;
};

TEST_F(ClockFaceTest, PaintsAtEverySizeWithAndWithoutDateAnd3D) {
  const QSize sizes[] = {{400, 100}, {900, 100}, {150, 300}, {60, 20}, {1, 1}};
  for (const QSize& size : sizes) {
    for (int threeD : {0, 1}) {
      for (int showDate : {0, 1}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " 3D " << threeD
                                        << " date " << showDate);
        core.settings.ThreeD = threeD;
        core.settings.ShowDate = showDate;
        auto face = MakeFace(size.width(), size.height());
        const QImage img = Shot(*face);
        ASSERT_EQ(img.size(), size);
        if (size.width() < 100) continue;
        EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, kFaceRgb & 0xFFFFFF);
        EXPECT_GT(CountPixels(img, kRedRgb), 20);
        // Only the raised face has a white highlight and a black shadow.
        if (threeD) {
          EXPECT_GT(CountPixels(img, qRgb(255, 255, 255)), 0);
          EXPECT_GT(CountPixels(img, qRgb(0, 0, 0)), 0);
        } else {
          EXPECT_EQ(CountPixels(img, qRgb(255, 255, 255)), 0);
          EXPECT_EQ(CountPixels(img, qRgb(0, 0, 0)), 0);
        }
      }
    }
  }
}

TEST_F(ClockFaceTest, TheFirstPaintShowsTheTimeInTheButtonFaceOfTheSettings) {
  // No refresh yet: the time is there with the date all the same.
  core.settings.ButtonFace = 0x00604020;  // the desktop's button face
  auto face = std::make_unique<ClockFaceWidget>(core.settings, core.run);
  face->resize(400, 200);
  face->Relayout();
  const QImage first = Shot(*face);
  const int dateTop = face->Face().Layout.DateTop;
  EXPECT_GT(CountPixels(first, kRedRgb, QRect(0, 0, 400, dateTop)), 20);
  EXPECT_EQ(first.pixel(0, 0) & 0xFFFFFF, qRgb(0x20, 0x40, 0x60) & 0xFFFFFF);
  // The same picture as after the refresh.
  face->RefreshDisplay(false);
  EXPECT_EQ(Shot(*face), first);
}

TEST_F(ClockFaceTest, DateLineFollowsTheServiceOrderAndSitsBelowTheTime) {
  auto face = MakeFace(400, 200);
  const int dateTop = face->Face().Layout.DateTop;
  const QRect timeArea(0, 0, 400, dateTop);
  const QRect dateArea(0, dateTop, 400, 200 - dateTop);
  const QImage usa = Shot(*face);
  EXPECT_GT(CountPixels(usa, kRedRgb, dateArea), 20);
  core.settings.Country = 1;
  const QImage europe = Shot(*face);
  EXPECT_EQ(usa.copy(timeArea), europe.copy(timeArea));
  EXPECT_NE(usa.copy(dateArea), europe.copy(dateArea));
  core.settings.ShowDate = 0;
  face->Relayout();
  EXPECT_EQ(face->Face().Layout.ChangedRect.bottom, 200);
  EXPECT_NE(Shot(*face), usa);
}

TEST_F(ClockFaceTest, StatusTextReplacesTheTimeUntilCleared) {
  auto face = MakeFace(400, 100);
  const QImage time = Shot(*face);
  std::vector<std::pair<std::string, bool>> tips;
  face->onTrayTip = [&](const std::string& tip, bool animate) { tips.emplace_back(tip, animate); };

  core.run.SetStatusText("DIALING");
  face->ShowStatus();
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0], std::make_pair(std::string("DIALING"), true));
  const QImage status = Shot(*face);
  const QRect timeArea(0, 0, 400, face->Face().Layout.DateTop);
  EXPECT_NE(status.copy(timeArea), time.copy(timeArea));
  EXPECT_GT(CountPixels(status, kRedRgb, timeArea), 20);

  // The next second changes nothing on screen while the status is shown.
  core.run.Now = Thursday(12, 34, 57);
  face->RefreshDisplay(false);
  EXPECT_EQ(Shot(*face), status);

  core.run.SetStatusText("");
  face->ShowStatus();
  face->RefreshDisplay(false);
  EXPECT_NE(Shot(*face).copy(timeArea), status.copy(timeArea));
}

// A status wider than the face (the error of a clock found years off, a
// modem's line) is drawn smaller, whole and centred, not cut at the edges;
// one that fits keeps the time's size.
TEST_F(ClockFaceTest, AStatusWiderThanTheFaceIsDrawnWhole) {
  auto face = MakeFace(400, 100);
  const QRect timeArea(0, 0, 400, face->Face().Layout.DateTop);
  auto inkColumns = [&](const QImage& shot) {
    int left = shot.width(), right = -1;
    for (int x = 0; x < shot.width(); ++x) {
      if (CountPixels(shot, kRedRgb, QRect(x, 0, 1, timeArea.height())) > 0) {
        left = std::min(left, x);
        right = x;
      }
    }
    return std::make_pair(left, right);
  };
  core.run.SetStatusText("+1234.56");
  face->ShowStatus();
  const auto [shortLeft, shortRight] = inkColumns(Shot(*face));
  for (const char* status : {"-315532800.00", "NO CARRIER 12345678901"}) {
    SCOPED_TRACE(status);
    core.run.SetStatusText(status);
    face->ShowStatus();
    const auto [left, right] = inkColumns(Shot(*face));
    EXPECT_GT(left, 0);
    EXPECT_LT(right, 399);
    EXPECT_LT(left, shortLeft);
    EXPECT_GT(right, shortRight);
    EXPECT_NEAR(left + right, 399, 20);
  }
  // "+1234.56" fits: as wide as the time's eight cells.
  EXPECT_NEAR(shortRight - shortLeft, 8 * face->Face().CharWidth, face->Face().CharWidth);
}

TEST_F(ClockFaceTest, NewSecondRepaintsOnlyTheChangedCellsAndMatchesAFullPaint) {
  for (int threeD : {0, 1}) {
    SCOPED_TRACE(threeD ? "3D" : "flat");
    core.settings.ThreeD = threeD;
    core.run.Now = Thursday(12, 34, 56);
    auto face = MakeFace(400, 100);
    face->show();
    face->RefreshDisplay(false);
    QApplication::processEvents();
    PaintRecorder rec;
    face->installEventFilter(&rec);

    core.run.Now = Thursday(12, 34, 57);
    face->RefreshDisplay(false);
    QApplication::processEvents();
    face->removeEventFilter(&rec);
    const ClockFaceState& st = face->Face();
    ASSERT_EQ(rec.rects.size(), 1u);
    EXPECT_EQ(rec.rects[0],
              QRect(st.TimeLeft + 7 * st.CharWidth, 0, 400 - (st.TimeLeft + 7 * st.CharWidth), 50));

    // What is on screen after the partial repaint is what a full paint draws.
    const QImage onScreen =
        face->screen()->grabWindow(face->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(onScreen, Shot(*face));
  }
}

TEST_F(ClockFaceTest, TheQualityLineSitsUnderTheFaceAndRepaintsOnlyWhenItChanges) {
  core.settings.QualityLine = 1;
  auto face = MakeFace(400, 140);
  const FaceLayout& lay = face->Face().Layout;
  ASSERT_EQ(lay.QualityTop, 120);
  const QRect strip(0, 120, 400, 20);
  face->show();
  QApplication::processEvents();
  const QImage without = Shot(*face);
  EXPECT_EQ(CountPixels(without, kFaceRgb, strip), 400 * 20);

  PaintRecorder rec;
  face->installEventFilter(&rec);
  face->SetQualityText("synced 09:30 +0.42 s | now +20 ms | call 25/12 10:00 | correct 22:00");
  QApplication::processEvents();
  face->SetQualityText("synced 09:30 +0.42 s | now +20 ms | call 25/12 10:00 | correct 22:00");
  QApplication::processEvents();
  face->removeEventFilter(&rec);
  // One paint, of the strip only, and none for the same text again.
  ASSERT_EQ(rec.rects.size(), 1u);
  EXPECT_EQ(rec.rects[0], strip);
  const QImage with = Shot(*face);
  EXPECT_GT(400 * 20 - CountPixels(with, kFaceRgb, strip), 40);
  EXPECT_EQ(with.copy(0, 0, 400, 120), without.copy(0, 0, 400, 120));

  // The bare frame is the clock alone, over the whole widget.
  core.settings.NoTitle = 1;
  face->Relayout();
  EXPECT_EQ(face->Face().Layout.QualityHeight, 0);
  EXPECT_EQ(face->Face().Layout.ChangedRect.bottom, 70);
}

TEST_F(ClockFaceTest, RedrawAllAndTheHourWidthChangeRepaintEverything) {
  auto face = MakeFace(400, 100);
  face->show();
  QApplication::processEvents();
  PaintRecorder rec;
  face->installEventFilter(&rec);
  core.run.Now = Thursday(9, 59, 59);
  face->RefreshDisplay(false);  // 9 characters to 8
  QApplication::processEvents();
  core.run.Now = Thursday(10, 0, 0);
  face->RefreshDisplay(false);  // 8 to 9
  QApplication::processEvents();
  core.run.Now = Thursday(10, 0, 1);
  core.run.RedrawAll = true;
  face->RefreshDisplay(false);
  QApplication::processEvents();
  face->removeEventFilter(&rec);
  ASSERT_EQ(rec.rects.size(), 3u);
  for (const QRect& r : rec.rects) EXPECT_EQ(r, face->rect());
  EXPECT_FALSE(core.run.RedrawAll);
}

TEST_F(ClockFaceTest, MinimizedTheTitleCarriesTimeAndDateThenReturns) {
  auto face = MakeFace(400, 100);
  std::vector<std::string> titles;
  face->onTitle = [&](const std::string& t) { titles.push_back(t); };
  std::vector<std::pair<std::string, bool>> tips;
  face->onTrayTip = [&](const std::string& tip, bool animate) { tips.emplace_back(tip, animate); };
  face->show();
  face->showMinimized();
  QApplication::processEvents();
  ASSERT_TRUE(face->isMinimized());

  core.run.Now = Thursday(12, 34, 57);
  face->RefreshDisplay(false);
  core.settings.Country = 2;
  core.run.Now = Thursday(12, 34, 58);
  face->RefreshDisplay(true);
  core.run.SetStatusText("MODEM");
  face->ShowStatus();
  core.run.Now = Thursday(12, 34, 59);
  face->RefreshDisplay(true);  // the status stays in the title
  EXPECT_EQ(titles,
            (std::vector<std::string>{"12:34:57 THU 5/20/99 ", "12:34:58 THU 20/05/99 ", "MODEM"}));
  EXPECT_TRUE(tips.empty());

  core.run.SetStatusText("");
  face->showNormal();
  QApplication::processEvents();
  titles.clear();
  core.run.Now = Thursday(12, 35, 0);
  face->RefreshDisplay(false);
  face->RefreshDisplay(false);
  EXPECT_EQ(titles, std::vector<std::string>{"Horalta"});
}

TEST_F(ClockFaceTest, InTheTrayTheTipCarriesTimeAndDate) {
  auto face = MakeFace(400, 100);
  std::vector<std::string> titles;
  face->onTitle = [&](const std::string& t) { titles.push_back(t); };
  std::vector<std::pair<std::string, bool>> tips;
  face->onTrayTip = [&](const std::string& tip, bool animate) { tips.emplace_back(tip, animate); };
  core.settings.InTray = true;
  core.settings.Options[8] = 1;
  core.run.Now = Thursday(9, 0, 0);
  face->RefreshDisplay(true);
  core.run.Now = Thursday(9, 0, 1);
  face->RefreshDisplay(false);
  ASSERT_EQ(tips.size(), 2u);
  EXPECT_EQ(tips[0], std::make_pair(std::string("9:00:00 TH 5/20/99 "), true));
  EXPECT_EQ(tips[1], std::make_pair(std::string("9:00:01 TH 5/20/99 "), false));
  EXPECT_TRUE(titles.empty());
  core.settings.InTray = false;
  face->RefreshDisplay(false);
  EXPECT_EQ(titles, std::vector<std::string>{"Horalta"});
}

TEST_F(ClockFaceTest, StartMinimizedIsHandedOnOnceAfterTheFirstPaint) {
  core.settings.StartMinimized = true;
  auto face = MakeFace(400, 100);
  int calls = 0;
  face->onFirstPaint = [&] { ++calls; };
  Shot(*face);
  EXPECT_FALSE(core.settings.StartMinimized);
  QApplication::processEvents();
  Shot(*face);
  QApplication::processEvents();
  EXPECT_EQ(calls, 1);
}

TEST_F(ClockFaceTest, FontDialogOffersMonospacedFontsAndTheSizeFollowsTheWindow) {
  auto face = MakeFace(400, 100);
  const int timeHeight = face->Face().Layout.TimeHeight;
  const QString resolved = QFontInfo(QFont("Courier New")).family();
  bool sawDialog = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<ClockFontDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    sawDialog = true;
    EXPECT_EQ(dialog->SelectedFont().family(), resolved);
    const QFontDialog* chooser = dialog->findChild<QFontDialog*>();
    ASSERT_NE(chooser, nullptr);
    const QListView* families = chooser->findChild<QListView*>();
    ASSERT_NE(families, nullptr);
    ASSERT_GT(families->model()->rowCount(), 0);
    for (int row = 0; row < families->model()->rowCount(); ++row) {
      const QString family = families->model()->index(row, 0).data().toString();
      EXPECT_TRUE(QFontDatabase::isFixedPitch(family)) << family.toStdString();
    }
    QFont big(resolved);
    big.setPointSize(72);
    big.setWeight(QFont::Normal);
    big.setItalic(false);
    dialog->SetSelectedFont(big);
    dialog->SetSelectedColor(QColor(0, 0, 255));
    dialog->accept();
  });
  EXPECT_TRUE(face->ChooseClockFont());
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(core.settings.Font.faceName, resolved.toStdString());
  EXPECT_EQ(core.settings.Font.weight, 400);
  EXPECT_EQ(core.settings.Font.italic, 0);
  EXPECT_EQ(core.settings.Color, 0x00FF0000u);
  // Drawn at the height the window gives, not at 72 points.
  EXPECT_EQ(face->Face().Layout.TimeHeight, timeHeight);
  EXPECT_NEAR(QFontMetrics(face->Face().TimeFont).height(), timeHeight, 2);
  EXPECT_GT(CountPixels(Shot(*face), qRgb(0, 0, 255)), 20);
}

TEST_F(ClockFaceTest, FontDialogCancelChangesNothing) {
  auto face = MakeFace(400, 100);
  const Settings before = core.settings;
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<ClockFontDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->SetSelectedColor(QColor(0, 0, 255));
    dialog->reject();
  });
  EXPECT_FALSE(face->ChooseClockFont());
  EXPECT_EQ(core.settings.Font.faceName, before.Font.faceName);
  EXPECT_EQ(core.settings.Font.weight, before.Font.weight);
  EXPECT_EQ(core.settings.Color, before.Color);
}

TEST_F(ClockFaceTest, EscInTheFontDialogClosesItAndChangesNothing) {
  auto face = MakeFace(400, 100);
  const Settings before = core.settings;
  bool closed = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<ClockFontDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->SetSelectedColor(QColor(0, 0, 255));
    // Where the keyboard is when the dialog opens: in the chooser's
    // family field.
    QWidget* focus = dialog->findChild<QFontDialog*>()->findChild<QLineEdit*>();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    if (focus) QApplication::sendEvent(focus, &press);
    closed = !dialog->isVisible();
    if (!closed) dialog->reject();
  });
  EXPECT_FALSE(face->ChooseClockFont());
  EXPECT_TRUE(closed) << "Esc left the dialog open";
  EXPECT_EQ(core.settings.Font.faceName, before.Font.faceName);
  EXPECT_EQ(core.settings.Color, before.Color);
}

TEST_F(ClockFaceTest, TheFontDialogOffersNoSizeAndShowsAnyColour) {
  ClockFontDialog dialog(QFont("Courier New"), QColor(0, 0, 0));
  // No field or list of sizes (the face ignores them), and the family,
  // style and effect choices all there.
  for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
    if (qobject_cast<const QIntValidator*>(edit->validator())) {
      EXPECT_FALSE(edit->isVisibleTo(&dialog)) << "a size field";
    }
  }
  int lists = 0;
  for (const QListView* list : dialog.findChildren<QListView*>())
    if (list->isVisibleTo(&dialog)) ++lists;
  EXPECT_EQ(lists, 2) << "the families and the styles only";
  int boxes = 0;
  for (const QCheckBox* box : dialog.findChildren<QCheckBox*>())
    if (box->isVisibleTo(&dialog)) ++boxes;
  EXPECT_EQ(boxes, 2) << "strike-out and underline";

  // A swatch in the button's own colour, or in the text's, still stands
  // out from the button.
  const QColor button = dialog.palette().color(QPalette::Button);
  for (const QColor& colour : {button, dialog.palette().color(QPalette::WindowText)}) {
    const QImage swatch = dialog.Swatch(colour).toImage();
    EXPECT_EQ(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2), colour);
    int unlike = 0;
    for (int x = 0; x < swatch.width(); ++x)
      if (swatch.pixelColor(x, 0) != button || swatch.pixelColor(x, 1) != button) ++unlike;
    EXPECT_EQ(unlike, swatch.width()) << "the swatch's edge melts into the button";
    if (colour == button) {
      int inner = 0;
      for (int x = 2; x < swatch.width() - 2; ++x)
        if (swatch.pixelColor(x, 1) != colour) ++inner;
      EXPECT_GT(inner, 0);
    }
  }
}

TEST_F(ClockFaceTest, UnattendedFontDialogTakesOk) {
  auto face = MakeFace(400, 100);
  setenv("HORALTA_NONINTERACTIVE", "1", 1);
  testing::internal::CaptureStderr();
  const bool applied = face->ChooseClockFont();
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("HORALTA_NONINTERACTIVE");
  EXPECT_TRUE(applied);
  const std::string resolved = QFontInfo(QFont("Courier New")).family().toStdString();
  EXPECT_EQ(err, "box: Font: " + resolved + "\n");
  EXPECT_EQ(core.settings.Font.faceName, resolved);
  EXPECT_EQ(core.settings.Font.weight, 700);
  EXPECT_EQ(core.settings.Font.italic, 1);
  EXPECT_EQ(core.settings.Color, kRed);
}

}  // namespace
}  // namespace horalta
