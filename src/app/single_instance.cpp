#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace horalta {
namespace {

// A peer gets this long to send its one line.
constexpr int kPeerTimeoutMs = 5000;
constexpr int kMaxLine = 32;

// Only a directory of ours that nobody else may even look into holds the
// lock and the socket: anywhere else another user could plant a file, a link
// or a socket of their own under our names, to keep us from starting or to
// take the commands meant for us.
bool PrivateDir(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
         ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string Canonical(const std::string& dir) {
  char buf[PATH_MAX];
  if (::realpath(dir.c_str(), buf)) return buf;
  return dir;
}

std::string Stem(const std::string& settingsDir) {
  // FNV-1a over the canonical settings directory.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : Canonical(settingsDir)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "horalta-%016llx", static_cast<unsigned long long>(h));
  return name;
}

// Empty when neither place is private: then no copy takes the lock.
std::string BaseDir(const std::string& settingsDir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && PrivateDir(runtime)) return runtime;
  if (PrivateDir(settingsDir)) return settingsDir;
  return {};
}

bool SameUser(QLocalSocket* socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  const int fd = int(socket->socketDescriptor());
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

int ParseCommand(const QByteArray& line) {
  if (line == "256") return 256;
  if (line == "257") return 257;
  if (line == "258") return 258;
  return 0;
}

}  // namespace

SingleInstance::SingleInstance(std::string settingsDir, QObject* parent)
    : QObject(parent), settingsDir_(std::move(settingsDir)) {}

SingleInstance::~SingleInstance() { Release(); }

std::string SingleInstance::LockPath(const std::string& settingsDir) {
  const std::string base = BaseDir(settingsDir);
  return base.empty() ? base : base + "/" + Stem(settingsDir) + ".lock";
}

std::string SingleInstance::SocketPath(const std::string& settingsDir) {
  const std::string base = BaseDir(settingsDir);
  return base.empty() ? base : base + "/" + Stem(settingsDir) + ".sock";
}

SingleInstance::Lock SingleInstance::Acquire() {
  if (lockFd_ >= 0) return Lock::Acquired;
  const std::string path = LockPath(settingsDir_);
  if (path.empty()) return Lock::Failed;
  // Never through a link, and only into a plain file of ours: the process
  // id written below must land nowhere else.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return Lock::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Lock::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? Lock::HeldElsewhere : Lock::Failed;
  }
  // The process id is only for a person looking; the lock is what counts.
  char pid[32];
  const int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
  if (::ftruncate(fd, 0) == 0 && ::write(fd, pid, size_t(n)) < 0) {
    // Not worth failing the start for.
  }
  lockFd_ = fd;
  return Lock::Acquired;
}

bool SingleInstance::Listen(std::function<bool(int command)> handler,
                            std::function<std::string()> status) {
  if (lockFd_ < 0) return false;
  handler_ = std::move(handler);
  status_ = std::move(status);
  const QString path = QString::fromStdString(SocketPath(settingsDir_));
  if (path.isEmpty()) return false;
  if (!server_) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
  }
  if (server_->isListening()) return true;
  // We hold the lock, so a socket file there is a leftover of a copy that
  // was killed: nobody else can be serving it.
  QLocalServer::removeServer(path);
  return server_->listen(path);
}

void SingleInstance::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!SameUser(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLine) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine(kMaxLine).trimmed();
      if (line == "status" && status_) {
        socket->write(QByteArray::fromStdString(status_()));
        socket->flush();
        socket->disconnectFromServer();
        return;
      }
      const int command = ParseCommand(line);
      const bool taken = command != 0 && handler_ && handler_(command);
      socket->write(taken ? "ok\n" : "refused\n");
      socket->flush();
      socket->disconnectFromServer();
    });
  }
}

void SingleInstance::Release() {
  if (server_) {
    server_->close();  // also removes the socket file
    delete server_;
    server_ = nullptr;
  }
  if (lockFd_ >= 0) {
    ::flock(lockFd_, LOCK_UN);
    ::close(lockFd_);
    lockFd_ = -1;
  }
}

namespace {

// Sends one request line to the running copy and reads its answer to the
// end (the copy closes the connection after it); nullopt when none runs.
std::optional<QByteArray> Ask(const std::string& settingsDir, const QByteArray& request) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(SingleInstance::SocketPath(settingsDir)));
  if (!socket.waitForConnected(3000)) return std::nullopt;
  socket.write(request + "\n");
  socket.waitForBytesWritten(3000);
  QByteArray answer;
  while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000))
    answer += socket.readAll();
  return answer + socket.readAll();
}

}  // namespace

SingleInstance::HandOffResult SingleInstance::HandOff(const std::string& settingsDir, int command,
                                                      std::string& message) {
  const std::optional<QByteArray> reply = Ask(settingsDir, QByteArray::number(command));
  if (!reply) {
    message = "Horalta is not running.";
    return HandOffResult::NoCopy;
  }
  const QByteArray answer = reply->trimmed();
  if (answer == "ok") return HandOffResult::Taken;
  message = answer == "refused" ? "The running Horalta did not take the command."
                                : "The running Horalta did not answer.";
  return HandOffResult::Refused;
}

SingleInstance::HandOffResult SingleInstance::QueryStatus(const std::string& settingsDir,
                                                          std::string& text, std::string& message) {
  const std::optional<QByteArray> reply = Ask(settingsDir, "status");
  if (!reply) {
    message = "Horalta is not running.";
    return HandOffResult::NoCopy;
  }
  const QByteArray answer = reply->trimmed();
  if (answer.isEmpty() || answer == "refused") {
    message = answer.isEmpty() ? "The running Horalta did not answer."
                               : "The running Horalta did not take the command.";
    return HandOffResult::Refused;
  }
  text = reply->toStdString();
  return HandOffResult::Taken;
}

}  // namespace horalta
