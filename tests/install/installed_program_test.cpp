// The program as it is installed: an installation made with cmake --install
// and moved to a place of its own, and the Debian package unpacked into a
// scratch root (dpkg -x runs no maintainer script, so nothing here gives a
// file the right to set the clock). Each runs its own programs against its
// own simulator on the virtual clock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/sync_run.h"
#include "support/e2e_harness.h"
#include "support/test_env.h"

namespace horalta::test {
namespace {

namespace fs = std::filesystem;

// Runs a command (an argument vector, no shell) and returns its standard
// output; exitCode gets its status (-1 when it did not run).
std::string Output(const std::vector<std::string>& argv, int& exitCode) {
  std::string command;
  for (const std::string& a : argv) {
    std::string quoted = "'";
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += quoted + "' ";
  }
  std::string out;
  FILE* p = ::popen((command + "2>&1").c_str(), "r");
  if (!p) {
    exitCode = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool OnPath(const std::string& program) {
  int rc = 0;
  Output({"sh", "-c", "command -v " + program}, rc);
  return rc == 0;
}

// Synchronizes the installed programs under root/bin (root/libexec/...),
// with the settings of a PC that needs the helper, and checks that every
// file came from the installation itself.
void SynchronizeWith(const std::string& root) {
  setenv("HORALTA_BIN", (root + "/bin/horalta").c_str(), 1);
  setenv("HORALTA_MODEMSIM_BIN", (root + "/bin/horalta-modemsim").c_str(), 1);
  E2eHarness run("horalta-installed");
  // IBM AT compatible with NT: zebdnt runs before the first call.
  run.Ini().Set("Country", "3").Set("Machine", "IBM").Set("OS", "NT");
  ASSERT_TRUE(run.SetClockOffsetNs(1'250'000'000));
  ASSERT_TRUE(run.StartSimulator({"--season", "winter"})) << run.Error();
  ASSERT_TRUE(StartAndSync(run)) << run.Error() << run.ProgramStderrText();
  ASSERT_TRUE(WaitForLog(run, "Synchronization", 90s)) << run.ProgramStderrText();
  const auto after = ClockFileOffsetNs(run);
  ASSERT_TRUE(after);
  EXPECT_LT(std::llabs(*after), 100'000'000);

  const std::string err = run.ProgramStderrText();
  EXPECT_TRUE(Contains(err, "start: help pages " + root + "/share/horalta/help\n")) << err;
  EXPECT_TRUE(Contains(err, "start: helper " + root + "/libexec/horalta/zebdnt\n")) << err;
  EXPECT_FALSE(Contains(err, "Can't find ZEBDNT.EXE.")) << err;
  // The helper ran and said its line.
  EXPECT_TRUE(Contains(run.ReadFile(run.ProgramStdout()), "zebdnt: "))
      << run.ReadFile(run.ProgramStdout());
  unsetenv("HORALTA_BIN");
  unsetenv("HORALTA_MODEMSIM_BIN");
}

// What every installation holds beside the programs.
void ExpectDesktopFiles(const std::string& root) {
  for (const char* file :
       {"share/horalta/help/index.html", "share/horalta/ZEBW.WAV",
        "share/horalta/icons/tray-rest.png", "share/applications/org.horalta.Horalta.desktop",
        "share/metainfo/org.horalta.Horalta.metainfo.xml",
        "share/icons/hicolor/scalable/apps/org.horalta.Horalta.svg",
        "share/icons/hicolor/16x16/apps/org.horalta.Horalta.png",
        "share/icons/hicolor/256x256/apps/org.horalta.Horalta.png", "share/man/man1/horalta.1.gz",
        "share/man/man1/horalta-modemsim.1.gz", "share/man/man8/zebdnt.8.gz",
        "share/man/man8/horalta-clockd.8.gz", "share/doc/horalta/copyright",
        "share/doc/horalta/clockd.conf.example", "libexec/horalta/zebdnt",
        "libexec/horalta/horalta-clockd", "lib/systemd/system/horalta-clockd.socket",
        "lib/systemd/system/horalta-clockd.service"}) {
    EXPECT_TRUE(fs::exists(root + "/" + file)) << file;
  }
  int rc = 0;
  if (OnPath("appstreamcli")) {
    const std::string out = Output({"appstreamcli", "validate", "--no-net",
                                    root + "/share/metainfo/org.horalta.Horalta.metainfo.xml"},
                                   rc);
    EXPECT_EQ(rc, 0) << out;
  }
  if (OnPath("desktop-file-validate")) {
    const std::string out = Output(
        {"desktop-file-validate", root + "/share/applications/org.horalta.Horalta.desktop"}, rc);
    EXPECT_EQ(rc, 0) << out;
  }
  if (OnPath("groff")) {
    for (const char* page : {"man1/horalta.1.gz", "man1/horalta-modemsim.1.gz", "man8/zebdnt.8.gz",
                             "man8/horalta-clockd.8.gz"}) {
      const std::string out =
          Output({"sh", "-c", "zcat \"$0\" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z",
                  root + "/share/man/" + page},
                 rc);
      EXPECT_EQ(rc, 0) << page;
      EXPECT_EQ(out, "") << page;
    }
  }
}

TEST(InstalledProgram, ARelocatedInstallationFindsItsOwnFiles) {
  // Installed into the build's scratch prefix, then moved: nothing may
  // depend on where it was installed.
  const std::string dir = MakeTempDir("horalta-relocated");
  const std::string root = dir + "/moved here";
  std::error_code ec;
  fs::copy(HORALTA_TEST_INSTALL_TREE, root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  ASSERT_FALSE(ec) << ec.message();
  ExpectDesktopFiles(root);
  EXPECT_FALSE(fs::exists(root + "/lib/libhoralta-telephony.so")) << "a development link";
  EXPECT_TRUE(fs::exists(root + "/lib/libhoralta-telephony.so.1"));
  int rc = 0;
  EXPECT_TRUE(Contains(Output({"readelf", "-d", root + "/bin/horalta"}, rc), "[$ORIGIN/../lib]"));
  SynchronizeWith(root);
  RemoveTree(dir);
}

TEST(InstalledProgram, TheDebianPackageInstallsAndRuns) {
  std::string deb;
  for (const auto& e : fs::directory_iterator(HORALTA_TEST_PACKAGE_DIR))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << "no package in " << HORALTA_TEST_PACKAGE_DIR;
  int rc = 0;

  // Its dependencies were computed from the binaries, plus what nothing links.
  const std::string depends = Output({"dpkg-deb", "-f", deb, "Depends"}, rc);
  ASSERT_EQ(rc, 0) << depends;
  for (const char* package : {"libqt6widgets6", "libqt6dbus6", "libcap2 ", "libcanberra0",
                              "libphonenumber8", "qt6-qpa-plugins", "libcap2-bin"}) {
    EXPECT_TRUE(Contains(depends, package)) << package << " in " << depends;
  }
  EXPECT_EQ(Output({"dpkg-deb", "-f", deb, "Package"}, rc), "horalta\n");

  // The post-install step gives the program the right to set the clock.
  const std::string dir = MakeTempDir("horalta-package");
  const std::string control = Output({"dpkg-deb", "-e", deb, dir + "/control"}, rc);
  ASSERT_EQ(rc, 0) << control;
  const std::string postinst = ReadTextFile(dir + "/control/postinst");
  EXPECT_TRUE(Contains(postinst, "program=/usr/bin/horalta")) << postinst;
  EXPECT_TRUE(Contains(postinst, "setcap cap_sys_time+p \"$program\"")) << postinst;

  // Unpacked into a scratch root, without its maintainer scripts.
  const std::string root = dir + "/root";
  const std::string out = Output({"dpkg", "-x", deb, root}, rc);
  ASSERT_EQ(rc, 0) << out;
  const std::string usr = root + "/usr";
  ExpectDesktopFiles(usr);
  EXPECT_TRUE(fs::exists(usr + "/lib/libhoralta-telephony.so.1"));
  EXPECT_TRUE(Contains(ReadTextFile(usr + "/share/doc/horalta/copyright"), "GPL-3.0-or-later"));
  // The clock helper's service names the helper where the package puts it.
  EXPECT_TRUE(Contains(ReadTextFile(usr + "/lib/systemd/system/horalta-clockd.service"),
                       "\nExecStart=/usr/libexec/horalta/horalta-clockd\n"));
  if (OnPath("getcap")) {
    EXPECT_EQ(Output({"getcap", usr + "/bin/horalta"}, rc), "") << "a capability came with dpkg -x";
  }
  SynchronizeWith(usr);
  RemoveTree(dir);
}

}  // namespace
}  // namespace horalta::test
