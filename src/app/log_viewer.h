#pragma once
// The built-in log viewer: a read-only window on one log file that follows
// the file as it grows (and starts over when it is emptied or replaced),
// for a desktop that has no program to show text files with.
#include <sys/types.h>

#include <QString>
#include <QTimer>
#include <QWidget>

class QFileSystemWatcher;
class QPlainTextEdit;

namespace horalta {

class LogViewer : public QWidget {
  Q_OBJECT

 public:
  explicit LogViewer(const QString& path, QWidget* parent = nullptr);

  // Reads the whole file again; false when it cannot be read.
  bool Load();
  // Takes in what was added since the last reading; a file that became
  // shorter or was replaced is read again from its start.
  void Follow();

  QString Path() const { return path_; }
  QPlainTextEdit* Text() const { return text_; }

  // How often the file is looked at besides the change notices.
  static constexpr int kPollMs = 1000;

 private:
  void Append(QByteArray bytes);
  void Watch();

  QString path_;
  QPlainTextEdit* text_;
  QFileSystemWatcher* watcher_;
  QTimer poll_;
  qint64 offset_ = 0;       // bytes shown so far
  ino_t inode_ = 0;         // the file they came from
  bool pendingCr_ = false;  // a chunk ended in a carriage return
};

// The viewer open on that path, or null.
LogViewer* FindLogViewer(const QString& path);
// Opens (or brings forward) the viewer on a log; false when the file
// cannot be read.
bool ShowLogViewer(const QString& path, QWidget* parent);

}  // namespace horalta
