#include "app/open_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <cerrno>
#include <thread>

#include "app/command_hooks.h"
#include "app/log_viewer.h"
#include "app/text_program.h"
#include "platform/posix_process.h"
#include "sync/core.h"

namespace horalta {
namespace {

// How long a viewer is given to say that it cannot open the file.
constexpr int kViewerWaitMs = 2000;

bool IsReadableFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

}  // namespace

ViewerLaunch LaunchViewer(const std::vector<std::string>& argv, const std::string& dir,
                          int waitMs) {
  // The clock keeps ticking while the viewer makes up its mind.
  const SpawnResult r = SpawnAndWait(argv, dir, waitMs, [] {
    if (QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
  if (!r.started) return ViewerLaunch::NotStarted;
  if (!r.ended) {
    // Still showing the file: reaped whenever it ends.
    std::thread([pid = r.pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return ViewerLaunch::Started;
  }
  return r.succeeded ? ViewerLaunch::Started : ViewerLaunch::Failed;
}

int OpenLogFile(Core& core, QWidget* parent, const std::string& name) {
  const std::string path = core.programDir + name;
  // The running connection holds the host log until its reader ends.
  if (name == kHostLogName && core.serial.connected) return 1;
  if (!IsReadableFile(path)) return 1;

  if (LaunchViewer({"xdg-open", path}, core.programDir, kViewerWaitMs) == ViewerLaunch::Started) {
    core.desktop->Trace("log: " + name + " handed to xdg-open");
    return 0;
  }
  if (std::string program; OpenWithTextProgram(path, program)) {
    core.desktop->Trace("log: " + name + " opened with " + program);
    return 0;
  }
  if (ShowLogViewer(QFile::decodeName(path.c_str()), parent)) {
    core.desktop->Trace("log: " + name + " in the built-in viewer");
    return 0;
  }
  return 2;
}

}  // namespace horalta
