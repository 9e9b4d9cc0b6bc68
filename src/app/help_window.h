#pragma once
// Help: our own HTML pages in a built-in help window (the contents page for
// the Help command; the end of the program closes the window), and the
// configuration dialog's context help, which pops the page of a control's
// topic beside it.
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QWidget>

class QPushButton;
class QTextBrowser;

namespace horalta {

// The folder of the help pages (FindAsset("help")); empty when missing.
QString HelpDirectory();
// The page of a context-help topic; empty for an unknown topic.
QString HelpPageOfTopic(int topic);
// What a topic's popup shows: the body of its page, or the note that the
// control has no topic (topic 0, an unknown topic or an unreadable page).
QString TopicText(int topic);
extern const char kNoTopicText[];
// A help page as it is shown: "{{program}}" stands for the running
// program's own path, so a page can show the command that applies to this
// installation.
QString FilledPage(QString html);

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit HelpWindow(const QString& helpDir, QWidget* parent = nullptr);
  // A page of the help folder ("index.html").
  void ShowPage(const QString& page);
  QTextBrowser* Browser() const { return browser_; }

 private:
  QString helpDir_;
  QTextBrowser* browser_;
  QPushButton* back_;
  QPushButton* forward_;
};

// The open help window, or null.
HelpWindow* FindHelpWindow();

// A topic's popup: a small framed text beside the control that closes on
// the next click or key, as context help is expected to.
class HelpPopup : public QLabel {
  Q_OBJECT

 public:
  HelpPopup(const QString& html, QWidget* parent);

 protected:
  // Any click, inside or outside (a popup sees both), and any key close it.
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// Pops a topic's text at a screen position; returns the popup (it deletes
// itself when closed).
HelpPopup* PopHelpTopic(QWidget* control, int topic, const QPoint& globalPos);

}  // namespace horalta
