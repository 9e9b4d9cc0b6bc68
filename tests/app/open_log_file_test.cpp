#include "app/open_log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/command_hooks.h"
#include "app/log_viewer.h"
#include "support/fake_desktop.h"
#include "window_fixture.h"

namespace horalta {
namespace {

using test::App;
using test::ReadFile;
using test::WriteFile;

// Runs the event loop until done() or the bound; the result of done().
bool Within(int ms, const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A program directory with a blank in its path, a PATH of our own and XDG
// directories of our own, so that no viewer of this machine takes part.
class OpenLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    for (const char* name : {"PATH", "HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME",
                             "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    programDir_ = root_ + "/data dir/";
    for (const std::string& d : {programDir_, bin_, root_ + "/config", root_ + "/etc",
                                 root_ + "/share/applications", root_ + "/system/applications"})
      std::filesystem::create_directories(d);
    setenv("PATH", bin_.c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ + "/etc").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/share").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ + "/system").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    core_.desktop = &desktop_;
    core_.programDir = programDir_;
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<LogViewer*>(w)) delete w;
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    test::RemoveTree(root_);
  }

  // A program in our PATH directory.
  void Script(const std::string& name, const std::string& body, const std::string& dir = "") {
    const std::string path = (dir.empty() ? bin_ : dir) + "/" + name;
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
  // A stand-in viewer that writes its arguments, one a line, and its
  // working directory into a record file, then exits with status.
  void RecordingViewer(const std::string& name, const std::string& record, int status = 0,
                       const std::string& dir = "") {
    Script(name,
           "pwd > '" + record + ".cwd'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
               record + "'\nexit " + std::to_string(status) + "\n",
           dir);
  }
  void DesktopEntry(const std::string& id, const std::string& body) {
    WriteFile(root_ + "/share/applications/" + id, "[Desktop Entry]\nType=Application\n" + body);
  }
  std::string LogPath(const char* name = kSyncLogName) const { return programDir_ + name; }

  std::string root_ = test::MakeTempDir("horalta-logs");
  std::string bin_ = root_ + "/bin";
  std::string programDir_;
  std::map<std::string, std::optional<std::string>> saved_;
  test::FakeDesktop desktop_;
  Core core_;
};

TEST_F(OpenLogFileTest, AMissingOrUnreadableLogIsReportedAndNothingStarts) {
  const std::string record = root_ + "/xdg-open.args";
  RecordingViewer("xdg-open", record);
  EXPECT_EQ(OpenLogFile(core_, nullptr, kSyncLogName), 1);
  // A folder of the log's name cannot be read as a log either.
  std::filesystem::create_directories(LogPath());
  EXPECT_EQ(OpenLogFile(core_, nullptr, kSyncLogName), 1);
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(FindLogViewer(QString::fromStdString(LogPath())), nullptr);
}

TEST_F(OpenLogFileTest, TheHostLogCannotBeOpenedWhileAConnectionHoldsIt) {
  const std::string record = root_ + "/xdg-open.args";
  RecordingViewer("xdg-open", record);
  WriteFile(LogPath(kHostLogName), "ATZ\r\nOK\r\n");
  core_.serial.connected = true;
  EXPECT_EQ(OpenLogFile(core_, nullptr, kHostLogName), 1);
  EXPECT_FALSE(std::filesystem::exists(record));
  // The synchronization log is not held.
  WriteFile(LogPath(), "line\n");
  EXPECT_EQ(OpenLogFile(core_, nullptr, kSyncLogName), 0);
  core_.serial.connected = false;
  EXPECT_EQ(OpenLogFile(core_, nullptr, kHostLogName), 0);
  EXPECT_EQ(Lines(ReadFile(record)), std::vector<std::string>{LogPath(kHostLogName)});
}

TEST_F(OpenLogFileTest, XdgOpenGetsThePathAsOneArgumentInTheProgramDirectory) {
  const std::string record = root_ + "/xdg-open.args";
  RecordingViewer("xdg-open", record);
  WriteFile(LogPath(), "12/18/26 10:00:00  +0.25 Synchronization\n");
  EXPECT_EQ(OpenLogFile(core_, nullptr, kSyncLogName), 0);
  EXPECT_EQ(Lines(ReadFile(record)), std::vector<std::string>{LogPath()});
  std::string cwd = programDir_;
  cwd.pop_back();
  EXPECT_EQ(Lines(ReadFile(record + ".cwd")), std::vector<std::string>{cwd});
  EXPECT_EQ(FindLogViewer(QString::fromStdString(LogPath())), nullptr);
}

TEST_F(OpenLogFileTest, AFailingXdgOpenLeavesItToTheDesktopsTextProgram) {
  Script("xdg-open", "exit 3\n");
  // The program's own folder has a blank in it too.
  const std::string appDir = root_ + "/my apps";
  std::filesystem::create_directories(appDir);
  const std::string record = root_ + "/viewer.args";
  RecordingViewer("text viewer", record, 0, appDir);
  DesktopEntry("other.desktop", "Name=Other\nExec=" + bin_ + "/other %f\n");
  DesktopEntry("viewer.desktop", "Name=Viewer\nExec=\"" + appDir + "/text viewer\" --view %f\n");
  WriteFile(root_ + "/config/mimeapps.list",
            "[Default Applications]\n"
            "text/html=other.desktop\n"
            "text/plain=missing.desktop;viewer.desktop;\n");
  WriteFile(LogPath(), "log\n");
  EXPECT_EQ(OpenLogFile(core_, nullptr, kSyncLogName), 0);
  // Started detached: its record comes when it has run.
  EXPECT_TRUE(Within(10000, [&] { return !ReadFile(record).empty(); }));
  EXPECT_EQ(Lines(ReadFile(record)), (std::vector<std::string>{"--view", LogPath()}));
  EXPECT_EQ(FindLogViewer(QString::fromStdString(LogPath())), nullptr);
}

TEST_F(OpenLogFileTest, WithNoViewerAtAllTheBuiltInViewerShowsAndFollowsTheLog) {
  WriteFile(LogPath(), "12/18/26 10:00:00  +0.25 Synchronization\n");
  EXPECT_EQ(OpenLogFile(core_, nullptr, kSyncLogName), 0);
  LogViewer* viewer = FindLogViewer(QString::fromStdString(LogPath()));
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_TRUE(viewer->Text()->isReadOnly());
  auto shown = [viewer] { return viewer->Text()->toPlainText().toStdString(); };
  EXPECT_EQ(shown(), "12/18/26 10:00:00  +0.25 Synchronization\n");

  // It follows the log as it grows.
  {
    std::ofstream out(LogPath(), std::ios::app);
    out << "12/19/26 10:00:00  -0.04 Correction\n";
  }
  EXPECT_TRUE(Within(10000, [&] { return shown().find("Correction") != std::string::npos; }))
      << shown();
  EXPECT_EQ(shown(),
            "12/18/26 10:00:00  +0.25 Synchronization\n12/19/26 10:00:00  -0.04 Correction\n");

  // Opened again: the same window.
  EXPECT_EQ(OpenLogFile(core_, nullptr, kSyncLogName), 0);
  int viewers = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<LogViewer*>(w) && w->isVisible()) ++viewers;
  EXPECT_EQ(viewers, 1);

  // Emptied and written anew (as the host log is at each connection).
  WriteFile(LogPath(), "new\n");
  EXPECT_TRUE(Within(10000, [&] { return shown() == "new\n"; })) << shown();
}

TEST_F(OpenLogFileTest, AViewerStillShowingTheFileCountsAsOpened) {
  Script("xdg-open", "exec /bin/sleep 4 >/dev/null 2>&1\n");
  WriteFile(LogPath(), "log\n");
  EXPECT_EQ(OpenLogFile(core_, nullptr, kSyncLogName), 0);
  EXPECT_EQ(FindLogViewer(QString::fromStdString(LogPath())), nullptr);
}

TEST(ViewerLaunch, TellsHowTheProgramFared) {
  EXPECT_EQ(LaunchViewer({"/nonexistent/viewer"}, "", 1000), ViewerLaunch::NotStarted);
  EXPECT_EQ(LaunchViewer({}, "", 1000), ViewerLaunch::NotStarted);
  EXPECT_EQ(LaunchViewer({"/bin/sh", "-c", "exit 4"}, "", 10000), ViewerLaunch::Failed);
  EXPECT_EQ(LaunchViewer({"/bin/sh", "-c", "exit 0"}, "", 10000), ViewerLaunch::Started);
  EXPECT_EQ(LaunchViewer({"/bin/sh", "-c", "kill -9 $$"}, "", 10000), ViewerLaunch::Failed);
}

TEST(LogViewerText, TakesRawBytesAndLineEndsAcrossReadings) {
  App();
  const std::string dir = test::MakeTempDir("horalta-viewer");
  const std::string path = dir + "/ZEBWHOST.LOG";
  WriteFile(path, std::string("ATZ\r"));
  {
    LogViewer viewer(QString::fromStdString(path));
    ASSERT_TRUE(viewer.Load());
    {
      std::ofstream out(path, std::ios::app | std::ios::binary);
      out << std::string("\nOK\r\n\xE9t\xE9\0.", 10) << "\rlast";
    }
    viewer.Follow();
    EXPECT_EQ(viewer.Text()->toPlainText(),
              QString::fromUtf8("ATZ\nOK\n\u00e9t\u00e9\uFFFD.\nlast"));
  }
  LogViewer gone(QString::fromStdString(dir + "/missing.log"));
  EXPECT_FALSE(gone.Load());
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace horalta
