/*
 * Shows the HTML help pages in two forms: a browser window with a page history, and a small popup
 * holding the text of one topic. Both find their pages through HelpDirectory and pass them through
 * FilledPage, the window by way of HelpBrowser and the popup by way of TopicText, which keeps only
 * the body. No pointer to the open window is stored: ShowHelpPage and CloseHelp look for it among
 * the top-level widgets, since it deletes itself when closed.
 */
#include "app/help_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/command_hooks.h"
#include "platform/directories.h"
#include "sync/core.h"

namespace horalta {

const char kNoTopicText[] = "No Help topic is associated with this item.";

namespace {

constexpr char kIndexPage[] = "index.html";

struct TopicPage {
  int topic;
  const char* page;
};

// The configuration dialog's topics, one page each.
constexpr TopicPage kTopicPages[] = {
    {569, "config-use-tapi.html"},
    {570, "config-tapi-settings.html"},
    {573, "config-com-port.html"},
    {574, "config-baud-rate.html"},
    {575, "config-init-command.html"},
    {576, "config-dialing.html"},
    {547, "config-tone.html"},
    {548, "config-pulse.html"},
    {564, "config-outside-line.html"},
    {581, "config-service.html"},
    {571, "config-mm-timer.html"},
    {580, "config-interval.html"},
    {579, "config-waiting-period.html"},
    {584, "config-display-interrupt.html"},
    {565, "config-dont-synchronize.html"},
    {554, "config-dont-correct.html"},
    {556, "config-show-error.html"},
    {566, "config-show-dialog.html"},
    {561, "config-create-log.html"},
    {555, "config-quick-hangup.html"},
    {567, "config-update-date.html"},
    {568, "config-day-of-week.html"},
    {586, "config-show-date.html"},
    {587, "config-3d.html"},
    {558, "config-others.html"},
    {559, "config-ibm-at.html"},
    {562, "config-os-95.html"},
    {563, "config-os-nt.html"},
    // The TAPI Settings dialog's.
    {1001, "tapi-line.html"},
    {1002, "tapi-configure-line.html"},
    {1003, "tapi-dialing-properties.html"},
    {1005, "tapi-ok.html"},
    {1007, "tapi-calling-card.html"},
    {1008, "tapi-use-codes.html"},
    {1009, "tapi-location.html"},
    {1022, "tapi-line-icon.html"},
};

// Pages are read through FilledPage, wherever the browser finds them.
class HelpBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  // The browser asks for images and style sheets here too, so only HTML is changed. An invalid
  // result is passed on as it is, which leaves a page that was not found to the browser.
  QVariant loadResource(int type, const QUrl& name) override {
    QVariant resource = QTextBrowser::loadResource(type, name);
    if (type == QTextDocument::HtmlResource && resource.isValid()) {
      const QByteArray bytes = resource.toByteArray();
      return FilledPage(QString::fromUtf8(bytes));
    }
    return resource;
  }
};

// Cuts out what stands between the body tags, whatever their case. Text without an opening body
// tag comes back whole.
QString BodyOf(const QString& html) {
  const qsizetype open = html.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
  if (open < 0) return html;
  // The search for the bracket starts at the tag's name, so attributes in the tag are skipped.
  const qsizetype start = html.indexOf(QLatin1Char('>'), open);
  const qsizetype end = html.indexOf(QLatin1String("</body>"), start, Qt::CaseInsensitive);
  if (start < 0) return html;
  // Without a closing tag the length is -1, which takes the rest. With the bracket at 20 and the
  // closing tag at 50, the 29 characters from 21 to 49 are taken.
  return html.mid(start + 1, end < 0 ? -1 : end - start - 1).trimmed();
}

}  // namespace

QString FilledPage(QString html) {
  const std::string exe = ExecutablePath();
  // The path is decoded as a file name. When it is not known, the bare program name stands in.
  const QString program = exe.empty() ? QStringLiteral("horalta") : QFile::decodeName(exe.c_str());
  // A path may contain characters such as "&" that mean something in HTML, so it is escaped first.
  return html.replace(QLatin1String("{{program}}"), program.toHtmlEscaped());
}

QString HelpDirectory() {
  const std::string dir = FindAsset("help");
  if (dir.empty() || !QFileInfo(QString::fromStdString(dir)).isDir()) return {};
  return QString::fromStdString(dir);
}

QString HelpPageOfTopic(int topic) {
  for (const TopicPage& t : kTopicPages)
    if (t.topic == topic) return QString::fromLatin1(t.page);
  return {};
}

QString TopicText(int topic) {
  const QString page = HelpPageOfTopic(topic);
  const QString dir = HelpDirectory();
  // An unknown topic, an absent help directory and an unreadable page all end in the same text, so
  // the caller always has something to show.
  if (page.isEmpty() || dir.isEmpty()) return QString::fromLatin1(kNoTopicText);
  QFile file(QDir(dir).filePath(page));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString::fromLatin1(kNoTopicText);
  return BodyOf(FilledPage(QString::fromUtf8(file.readAll())));
}

HelpWindow::HelpWindow(const QString& helpDir, QWidget* parent)
    : QWidget(parent, Qt::Window), helpDir_(helpDir) {
  setObjectName(QStringLiteral("helpWindow"));
  setWindowTitle(QStringLiteral("Horalta Help"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* contents = new QPushButton(QStringLiteral("&Contents"), this);
  back_ = new QPushButton(QStringLiteral("&Back"), this);
  forward_ = new QPushButton(QStringLiteral("&Forward"), this);
  browser_ = new HelpBrowser(this);
  browser_->setSearchPaths({helpDir_});
  browser_->setOpenLinks(true);
  browser_->setOpenExternalLinks(true);
  // Both buttons start disabled because there is no history yet; the browser's signals switch them
  // from then on.
  back_->setEnabled(false);
  forward_->setEnabled(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(contents);
  buttons->addWidget(back_);
  buttons->addWidget(forward_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(browser_);

  connect(contents, &QPushButton::clicked, this,
          [this] { ShowPage(QString::fromLatin1(kIndexPage)); });
  connect(back_, &QPushButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward_, &QPushButton::clicked, browser_, &QTextBrowser::forward);
  connect(browser_, &QTextBrowser::backwardAvailable, back_, &QPushButton::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QPushButton::setEnabled);
  connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
    // A page without a title, or with the window's own name as its title, leaves the plain name
    // and avoids "Horalta Help - Horalta Help".
    const QString title = browser_->documentTitle();
    const QString name = QStringLiteral("Horalta Help");
    setWindowTitle(title.isEmpty() || title == name ? name : name + QStringLiteral(" - ") + title);
  });
  resize(640, 520);
}

void HelpWindow::ShowPage(const QString& page) {
  browser_->setSource(QUrl::fromLocalFile(QDir(helpDir_).filePath(page)));
}

HelpWindow* FindHelpWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* help = qobject_cast<HelpWindow*>(w)) return help;
  return nullptr;
}

HelpPopup::HelpPopup(const QString& html, QWidget* parent) : QLabel(parent, Qt::Popup) {
  setObjectName(QStringLiteral("helpPopup"));
  setAttribute(Qt::WA_DeleteOnClose);
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setMargin(8);
  setBackgroundRole(QPalette::ToolTipBase);
  setForegroundRole(QPalette::ToolTipText);
  setAutoFillBackground(true);
  // With the width fixed, the wrapped text decides the height, which PopHelpTopic needs when it
  // calls adjustSize.
  setFixedWidth(360);
  setText(html);
}

void HelpPopup::mousePressEvent(QMouseEvent* event) {
  // Accepting keeps the click from passing on to the parent control.
  event->accept();
  close();
}

void HelpPopup::keyPressEvent(QKeyEvent* event) {
  event->accept();
  close();
}

HelpPopup* PopHelpTopic(QWidget* control, int topic, const QPoint& globalPos) {
  // The popup deletes itself when it closes, so the returned pointer holds only while it is open.
  auto* popup = new HelpPopup(TopicText(topic), control);
  // The size has to be settled before the position, which is limited by the popup's width and
  // height.
  popup->adjustSize();
  QPoint pos = globalPos;
  if (const QScreen* screen = control ? control->screen() : QApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // On an area from 0 to 1919, a popup 360 wide asked for at 1800 moves to 1559. The inner
    // maximum keeps the upper limit from falling below the lower one, which std::clamp does not
    // allow, when the popup is larger than the screen.
    pos.setX(
        std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - popup->width())));
    pos.setY(
        std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - popup->height())));
  }
  popup->move(pos);
  popup->show();
  return popup;
}

// Command 266 and the end of the program.

bool ShowHelpPage(QWidget* parent, const std::string& page) {
  const QString dir = HelpDirectory();
  const QString name = QString::fromStdString(page);
  // Checked before any window is made, so a missing page returns false and leaves an open help
  // window as it was.
  if (dir.isEmpty() || !QFileInfo::exists(QDir(dir).filePath(name))) return false;
  HelpWindow* help = FindHelpWindow();
  if (!help) help = new HelpWindow(dir, parent);
  help->ShowPage(name);
  help->show();
  help->raise();
  help->activateWindow();
  return true;
}

void ShowHelpIndex(Core& core, QWidget* parent) {
  if (!ShowHelpPage(parent, kIndexPage)) {
    core.desktop->MessageBox("Horalta", "Cannot find the help pages.", BoxIcon::Error);
  }
}

void CloseHelp(Core&) {
  if (HelpWindow* help = FindHelpWindow()) {
    // The window is deleted at once, where closing it would leave that to an event loop that may
    // not run again. It must therefore not be called from one of the help window's own handlers.
    help->hide();
    delete help;
  }
}

}  // namespace horalta
