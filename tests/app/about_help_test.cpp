#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/config_rules.h"
#include "app/dialog_template.h"
#include "app/help_window.h"
#include "dialog_checks.h"
#include "platform/directories.h"
#include "window_fixture.h"

namespace horalta {
namespace {

using test::App;

TEST(AboutBox, FollowsItsTemplate) {
  App();
  AboutDialog about;
  EXPECT_EQ(about.windowTitle(), "About");
  const struct {
    int id;
    const char* text;
  } rows[] = {
      {529, "Synchronization & Correction"},
      {530, "Horalta for Win95/98/NT4.0"},
  };
  for (const auto& r : rows) {
    auto* l = qobject_cast<QLabel*>(FindControl(&about, r.id));
    ASSERT_NE(l, nullptr) << r.id;
    EXPECT_EQ(l->text().toStdString(), r.text);
    // Centred, and the ampersand is text, not a mnemonic.
    EXPECT_TRUE(l->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_EQ(l->buddy(), nullptr);
  }
  auto* icon = qobject_cast<QLabel*>(FindControl(&about, 528));
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull()) << "the program's icon is missing";
  auto* ok = qobject_cast<QPushButton*>(FindControl(&about, 1));
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isDefault());
  // The icon left of the two lines, the first line above the second, the
  // button below them; every text with room for itself; one size only.
  EXPECT_EQ(test::TextsWithoutRoom(&about), std::vector<std::string>{});
  EXPECT_EQ(test::OverlappingControls(&about), std::vector<std::string>{});
  auto rect = [&](int id) {
    QWidget* w = FindControl(&about, id);
    return QRect(w->mapTo(&about, QPoint()), w->size());
  };
  EXPECT_LT(rect(528).right(), rect(529).left());
  EXPECT_LT(rect(529).bottom(), rect(530).top());
  EXPECT_LT(rect(530).bottom(), rect(1).top());
  EXPECT_EQ(about.minimumSize(), about.maximumSize());
  // Then what a user of this build looks for: the version, the licence
  // with its text a click away, and where to report problems.
  auto line = [&](const char* name) {
    auto* l = about.findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text().toStdString() : std::string("(none)");
  };
  EXPECT_EQ(line("version"), "Version " HORALTA_VERSION);
  EXPECT_EQ(line("licence"),
            "Licence: <a href=\"https://www.gnu.org/licenses/gpl-3.0.html\">GPL-3.0-or-later</a>");
  EXPECT_EQ(line("report"), "Report problems to <a href=\"mailto:" HORALTA_REPORT_ADDRESS
                            "\">" HORALTA_REPORT_ADDRESS "</a>");
  for (const char* name : {"licence", "report"})
    EXPECT_TRUE(about.findChild<QLabel*>(QString::fromLatin1(name))->openExternalLinks()) << name;
  const QWidget* version = about.findChild<QLabel*>(QStringLiteral("version"));
  const QWidget* report = about.findChild<QLabel*>(QStringLiteral("report"));
  EXPECT_LT(rect(530).bottom(), version->mapTo(&about, QPoint()).y());
  EXPECT_LT(report->mapTo(&about, QPoint(0, report->height())).y(), rect(1).top());
  if (const char* dir = std::getenv("HORALTA_SCREENSHOT_DIR"))
    about.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/about.png"));
}

TEST(AboutBox, OkAndEscapeCloseIt) {
  App();
  {
    AboutDialog about;
    about.show();
    qobject_cast<QPushButton*>(FindControl(&about, 1))->click();
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
  }
  {
    AboutDialog about;
    about.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&about, &esc);
    EXPECT_FALSE(about.isVisible());
  }
}

class HelpCommandTest : public test::WindowTest {};

TEST_F(HelpCommandTest, HelpOpensTheContentsAndTheProgramsEndClosesIt) {
  MainWindow& w = Window();
  w.DispatchCommand(266);
  HelpWindow* help = FindHelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_TRUE(help->Browser()->source().toLocalFile().endsWith("/index.html"));
  EXPECT_EQ(help->Browser()->documentTitle(), "Horalta Help");

  // Asked again: the same window, back at the contents.
  help->ShowPage("logs.html");
  w.DispatchCommand(266);
  EXPECT_EQ(FindHelpWindow(), help);
  EXPECT_TRUE(help->Browser()->source().toLocalFile().endsWith("/index.html"));

  // The About box of an unattended run does not wait for anyone.
  w.DispatchCommand(260);

  w.close();
  ProcessEvents();
  EXPECT_EQ(FindHelpWindow(), nullptr);
}

TEST(HelpWindowTest, NavigatesBackAndToTheContents) {
  App();
  const QString dir = HelpDirectory();
  ASSERT_FALSE(dir.isEmpty());
  HelpWindow help(dir);
  help.ShowPage("index.html");
  auto button = [&](const char* text) {
    for (QPushButton* b : help.findChildren<QPushButton*>())
      if (b->text() == QString::fromLatin1(text)) return b;
    return static_cast<QPushButton*>(nullptr);
  };
  QPushButton* back = button("&Back");
  QPushButton* contents = button("&Contents");
  ASSERT_TRUE(back && contents);
  EXPECT_FALSE(back->isEnabled());
  help.ShowPage("configuration.html");
  EXPECT_EQ(help.Browser()->documentTitle(), "The Configuration dialog");
  EXPECT_TRUE(back->isEnabled());
  back->click();
  EXPECT_EQ(help.Browser()->documentTitle(), "Horalta Help");
  help.ShowPage("modem-linux.html");
  contents->click();
  EXPECT_EQ(help.Browser()->documentTitle(), "Horalta Help");
  EXPECT_TRUE(help.windowTitle().startsWith("Horalta Help"));
}

TEST(HelpPages, TheRightPageNamesTheRunningProgramsPath) {
  App();
  HelpWindow help(HelpDirectory());
  help.ShowPage("clock-right.html");
  const QString text = help.Browser()->toPlainText();
  const QString exe = QFile::decodeName(ExecutablePath().c_str());
  ASSERT_FALSE(exe.isEmpty());
  // The program holds no right: the page shows how to see that, and how a
  // user is allowed to have the helper set the clock.
  EXPECT_TRUE(text.contains("getcap " + exe)) << text.toStdString();
  EXPECT_TRUE(text.contains("sudo adduser $USER horalta")) << text.toStdString();
  EXPECT_FALSE(text.contains("setcap")) << text.toStdString();
  EXPECT_FALSE(text.contains("{{program}}"));
  EXPECT_EQ(FilledPage("<p>{{program}}</p>").count(exe.toHtmlEscaped()), 1);
}

// The pages hang together: every link leads to a page, every page has its
// title as its heading, and every page can be reached from the contents.
TEST(HelpPages, LinksLeadToPagesAndEveryPageIsReached) {
  App();
  const QDir dir(HelpDirectory());
  ASSERT_TRUE(dir.exists());
  const QRegularExpression href(QStringLiteral("href=\"([^\"#]+)"));
  const QRegularExpression title(QStringLiteral("<title>([^<]*)</title>"));
  const QRegularExpression heading(QStringLiteral("<h3>([^<]*)</h3>"));
  std::set<QString> pages, linked;
  for (const QString& name : dir.entryList({"*.html"}, QDir::Files)) {
    pages.insert(name);
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    const QString t = title.match(html).captured(1);
    EXPECT_FALSE(t.isEmpty()) << name.toStdString();
    EXPECT_EQ(heading.match(html).captured(1), t) << name.toStdString();
    for (auto it = href.globalMatch(html); it.hasNext();) {
      const QString target = it.next().captured(1);
      linked.insert(target);
      EXPECT_TRUE(dir.exists(target)) << name.toStdString() << " -> " << target.toStdString();
    }
  }
  for (const QString& page : pages) {
    if (page != "index.html") {
      EXPECT_TRUE(linked.count(page)) << page.toStdString();
    }
  }
  // The configuration dialog's topics are among them.
  for (const auto& [control, topic] : HelpPairs())
    EXPECT_TRUE(pages.count(HelpPageOfTopic(topic))) << topic;
}

}  // namespace
}  // namespace horalta
