#pragma once
// One running copy per user and settings directory. The running copy holds
// an flock on a lock file; the kernel drops it when the process ends in any
// way, so a copy that crashed or was killed never locks the next one out.
// Beside it the running copy listens on a local socket through which a
// later start ("horalta --sync", "--correct", "--quit") hands it a command.
#include <QObject>
#include <functional>
#include <string>

class QLocalServer;

namespace horalta {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Lock { Acquired, HeldElsewhere, Failed };

  // settingsDir names the instance: copies with different settings
  // directories (HORALTA_HOME) do not see each other.
  explicit SingleInstance(std::string settingsDir, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock without waiting. Failed when there is no private place
  // for it, or when a link or a file not ours stands in its place.
  Lock Acquire();
  // Starts the command socket (only with the lock held), removing a socket
  // file left by a copy that did not end cleanly. A connection from another
  // user is closed unread. handler gets 256, 257 or 258 and answers whether
  // it took the command; status answers "status" with lines of text. False
  // when the socket cannot be made.
  bool Listen(std::function<bool(int command)> handler,
              std::function<std::string()> status = nullptr);
  // Closes the socket and drops the lock; later calls do nothing.
  void Release();
  bool Held() const { return lockFd_ >= 0; }

  // The later start's side: hands command to the running copy. Unless it
  // took it, message says why.
  enum class HandOffResult { Taken, NoCopy, Refused };
  static HandOffResult HandOff(const std::string& settingsDir, int command, std::string& message);
  // Asks the running copy for its status: its text (Taken), else message
  // says why.
  static HandOffResult QueryStatus(const std::string& settingsDir, std::string& text,
                                   std::string& message);

  // Where the lock file and the socket live: $XDG_RUNTIME_DIR, else the
  // settings directory, whichever first is ours alone (owned by us, mode
  // 0700); empty when neither is, and then Acquire fails. The names carry
  // a hash of the settings directory.
  static std::string LockPath(const std::string& settingsDir);
  static std::string SocketPath(const std::string& settingsDir);

 private:
  void OnConnection();

  std::string settingsDir_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<bool(int)> handler_;
  std::function<std::string()> status_;
};

}  // namespace horalta
