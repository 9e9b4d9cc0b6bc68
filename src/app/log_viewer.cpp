#include "app/log_viewer.h"

#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace horalta {
namespace {

ino_t InodeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_ino;
}

}  // namespace

LogViewer::LogViewer(const QString& path, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(path) {
  setObjectName(QStringLiteral("logViewer"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" - Horalta"));
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(text_);
  resize(720, 420);

  watcher_ = new QFileSystemWatcher(this);
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Follow(); });
  // A watch is lost when the file is replaced; the poll finds it again.
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { Follow(); });
  poll_.start();
}

void LogViewer::Watch() {
  if (!watcher_->files().contains(path_) && QFileInfo::exists(path_)) watcher_->addPath(path_);
}

bool LogViewer::Load() {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return false;
  text_->clear();
  offset_ = 0;
  pendingCr_ = false;
  inode_ = InodeOf(path_);
  Append(file.readAll());
  offset_ = file.pos();
  Watch();
  text_->moveCursor(QTextCursor::End);
  return true;
}

void LogViewer::Follow() {
  Watch();
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return;  // gone for now: keep what is shown
  if (file.size() < offset_ || InodeOf(path_) != inode_) {
    Load();
    return;
  }
  if (file.size() == offset_ || !file.seek(offset_)) return;
  const QByteArray added = file.readAll();
  offset_ += added.size();
  Append(added);
}

void LogViewer::Append(QByteArray bytes) {
  if (pendingCr_) bytes.prepend('\r');
  pendingCr_ = bytes.endsWith('\r');
  if (pendingCr_) bytes.chop(1);
  bytes.replace("\r\n", "\n");
  bytes.replace('\r', '\n');
  // The host log is raw bytes from the line: one character for each.
  QString chunk = QString::fromLatin1(bytes);
  chunk.replace(QChar(0), QChar(0xFFFD));
  if (chunk.isEmpty()) return;
  QScrollBar* bar = text_->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  QTextCursor cursor(text_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(chunk);
  if (atEnd) bar->setValue(bar->maximum());
}

LogViewer* FindLogViewer(const QString& path) {
  for (QWidget* w : QApplication::topLevelWidgets())
    // A closed viewer is only waiting to be deleted.
    if (auto* v = qobject_cast<LogViewer*>(w); v && v->isVisible() && v->Path() == path) return v;
  return nullptr;
}

bool ShowLogViewer(const QString& path, QWidget* parent) {
  LogViewer* viewer = FindLogViewer(path);
  const bool made = viewer == nullptr;
  if (made) viewer = new LogViewer(path, parent);
  if (!viewer->Load()) {
    if (made) delete viewer;
    return false;
  }
  viewer->show();
  viewer->raise();
  viewer->activateWindow();
  return true;
}

}  // namespace horalta
