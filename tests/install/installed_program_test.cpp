// The program as it is installed: an installation made with cmake --install
// and moved to a place of its own, and the Debian package unpacked into a
// scratch root (dpkg -x runs no maintainer script). Each runs its own
// programs against its own simulator on the virtual clock. No installed
// file carries a capability: the clock helper horalta-clockd alone may set
// the clock, and only as the installed service.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "e2e/sync_run.h"
#include "support/e2e_harness.h"
#include "support/test_env.h"

namespace horalta::test {
namespace {

namespace fs = std::filesystem;

// Runs a command (an argument vector, no shell) and returns its standard
// output and error; exitCode gets its status (-1 when it did not run).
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

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool OnPath(const std::string& program) {
  int rc = 0;
  Output({"sh", "-c", "command -v " + program}, rc);
  return rc == 0;
}

// The library directory and the units' directory, relative to a prefix.
const std::string kPrivateLib = std::string(HORALTA_TEST_LIBDIR) + "/horalta";
const std::string kTelephony = kPrivateLib + "/libhoralta-telephony.so.1";

// Synchronizes the installed programs under root/bin (root/libexec/...),
// with the settings of a PC that needs the helper zebdnt, and checks that
// every file came from the installation itself. Through the Telephony
// service, the program must have loaded the installation's own library.
void SynchronizeWith(const std::string& root, bool throughTelephony) {
  setenv("HORALTA_BIN", (root + "/bin/horalta").c_str(), 1);
  setenv("HORALTA_MODEMSIM_BIN", (root + "/bin/horalta-modemsim").c_str(), 1);
  E2eHarness run("horalta-installed");
  // IBM AT compatible with NT: zebdnt runs before the first call.
  run.Ini().Set("Country", "3").Set("Machine", "IBM").Set("OS", "NT");
  if (throughTelephony) run.Ini().Set("TAPI", "1");
  // The loader says which file it loaded the service from.
  std::vector<std::string> env;
  if (throughTelephony) env.push_back("LD_DEBUG=files");
  ASSERT_TRUE(run.SetClockOffsetNs(1'250'000'000));
  ASSERT_TRUE(run.StartSimulator({"--season", "winter"})) << run.Error();
  ASSERT_TRUE(StartAndSync(run, env)) << run.Error() << run.ProgramStderrText();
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
  if (throughTelephony) {
    EXPECT_TRUE(Contains(err, "Tapi initialized."));
    EXPECT_TRUE(Contains(err, "serial: call line open"));
    EXPECT_FALSE(Contains(err, "sent: ATZ"));  // the service drove the modem
    EXPECT_TRUE(Contains(err, "calling init: " + root + "/bin/../" + kTelephony + "\n"))
        << "the service was not loaded from " << root + "/" + kPrivateLib;
  }
  unsetenv("HORALTA_BIN");
  unsetenv("HORALTA_MODEMSIM_BIN");
}

// What every installation holds beside the programs; prefix is where it
// was installed for (the package's files lie under root but are for /usr).
void ExpectInstalledFiles(const std::string& root, const std::string& prefix) {
  for (const char* file :
       {"share/horalta/help/index.html", "share/horalta/ZEBW.WAV",
        "share/horalta/icons/tray-rest.png", "share/applications/org.horalta.Horalta.desktop",
        "share/metainfo/org.horalta.Horalta.metainfo.xml",
        "share/icons/hicolor/scalable/apps/org.horalta.Horalta.svg",
        "share/icons/hicolor/16x16/apps/org.horalta.Horalta.png",
        "share/icons/hicolor/256x256/apps/org.horalta.Horalta.png", "share/man/man1/horalta.1.gz",
        "share/man/man1/horalta-modemsim.1.gz", "share/man/man8/zebdnt.8.gz",
        "share/man/man8/horalta-clockd.8.gz", "share/doc/horalta/copyright",
        "share/doc/horalta/changelog.gz", "share/doc/horalta/clockd.conf.example",
        "libexec/horalta/zebdnt", "libexec/horalta/horalta-clockd"}) {
    EXPECT_TRUE(fs::exists(root + "/" + file)) << file;
  }
#ifdef HORALTA_TEST_UNIT_DIR
  for (const char* unit : {"horalta-clockd.socket", "horalta-clockd.service"}) {
    EXPECT_TRUE(fs::exists(root + "/" HORALTA_TEST_UNIT_DIR "/" + unit)) << unit;
  }
  // The service starts the helper of this installation.
  const std::string service =
      ReadTextFile(root + "/" HORALTA_TEST_UNIT_DIR "/horalta-clockd.service");
  EXPECT_TRUE(Contains(service, "\nExecStart=" + prefix + "/libexec/horalta/horalta-clockd\n"))
      << service;
#endif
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

// The Telephony service lies in the installation's private library
// directory, off the loader's path, and the program's RUNPATH, taken from
// the program's own place, leads there.
void ExpectPrivateTelephony(const std::string& root) {
  EXPECT_TRUE(fs::exists(root + "/" + kTelephony));
  for (const std::string& dir : {std::string(HORALTA_TEST_LIBDIR), kPrivateLib}) {
    EXPECT_FALSE(fs::exists(root + "/" + dir + "/libhoralta-telephony.so")) << "a development link";
  }
  EXPECT_FALSE(fs::exists(root + "/" HORALTA_TEST_LIBDIR "/libhoralta-telephony.so.1"));
  int rc = 0;
  const std::string dynamic = Output({"readelf", "-d", "-W", root + "/bin/horalta"}, rc);
  const std::string tag = "Library runpath: [";
  const size_t at = dynamic.find(tag);
  ASSERT_NE(at, std::string::npos) << dynamic;
  const std::string runpath =
      dynamic.substr(at + tag.size(), dynamic.find(']', at) - at - tag.size());
  ASSERT_EQ(runpath.rfind("$ORIGIN/", 0), 0u) << runpath;
  const std::string reached = root + "/bin/" + runpath.substr(8) + "/libhoralta-telephony.so.1";
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(reached, root + "/" + kTelephony, ec))
      << runpath << " reaches " << reached;
}

// getcap over a whole tree: nothing in it may carry a capability.
void ExpectNoCapability(const std::string& tree) {
  if (!OnPath("getcap")) return;
  int rc = 0;
  EXPECT_EQ(Output({"getcap", "-r", tree}, rc), "") << "a file with a capability in " << tree;
}

TEST(InstalledProgram, ARelocatedInstallationFindsItsOwnFiles) {
  // cmake --install gives no file a capability (checked where it was
  // installed: a copy would not carry one anyway).
  ExpectNoCapability(HORALTA_TEST_INSTALL_TREE);
  // Installed into the build's scratch prefix, then moved: nothing may
  // depend on where it was installed, the service's run path least of all.
  const std::string dir = MakeTempDir("horalta-relocated");
  const std::string root = dir + "/moved here";
  std::error_code ec;
  fs::copy(HORALTA_TEST_INSTALL_TREE, root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  ASSERT_FALSE(ec) << ec.message();
  ExpectPrivateTelephony(root);
  SynchronizeWith(root, true);
  RemoveTree(dir);
}

TEST(InstalledProgram, AnInstallationHoldsItsFiles) {
  ExpectInstalledFiles(HORALTA_TEST_INSTALL_TREE, HORALTA_TEST_INSTALL_TREE);
}

// The package built for the tests, unpacked once per test with its control
// files beside it.
class DebianPackage : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& e : fs::directory_iterator(HORALTA_TEST_PACKAGE_DIR))
      if (e.path().extension() == ".deb") deb_ = e.path().string();
    ASSERT_FALSE(deb_.empty()) << "no package in " << HORALTA_TEST_PACKAGE_DIR;
    dir_ = MakeTempDir("horalta-package");
    int rc = 0;
    const std::string control = Output({"dpkg-deb", "-e", deb_, Control()}, rc);
    ASSERT_EQ(rc, 0) << control;
    const std::string out = Output({"dpkg", "-x", deb_, dir_ + "/root"}, rc);
    ASSERT_EQ(rc, 0) << out;
  }
  void TearDown() override { RemoveTree(dir_); }

  std::string Root() const { return dir_ + "/root"; }
  std::string Usr() const { return Root() + "/usr"; }
  std::string Control() const { return dir_ + "/control"; }

  std::string deb_;
  std::string dir_;
};

TEST_F(DebianPackage, InstallsAndRuns) {
  int rc = 0;
  // Its dependencies were computed from the binaries, plus what nothing
  // links and the post-install step's addgroup; setcap is not needed.
  const std::string depends = Output({"dpkg-deb", "-f", deb_, "Depends"}, rc);
  ASSERT_EQ(rc, 0) << depends;
  for (const char* package : {"libqt6widgets6", "libqt6dbus6", "libcanberra0", "libphonenumber8",
                              "qt6-qpa-plugins", "adduser"}) {
    EXPECT_TRUE(Contains(depends, package)) << package << " in " << depends;
  }
  EXPECT_FALSE(Contains(depends, "libcap2-bin")) << depends;
  EXPECT_EQ(Output({"dpkg-deb", "-f", deb_, "Package"}, rc), "horalta\n");

  ExpectInstalledFiles(Usr(), "/usr");
  ExpectPrivateTelephony(Usr());
  ExpectNoCapability(Root());
  EXPECT_TRUE(Contains(ReadTextFile(Usr() + "/share/doc/horalta/copyright"), "GPL-3.0-or-later"));
  SynchronizeWith(Usr(), false);
}

// The maintainer scripts' lines that run something (comments dropped).
std::string Commands(const std::string& script) {
  std::string kept;
  for (const std::string& line : Lines(script)) {
    const size_t text = line.find_first_not_of(" \t");
    if (text != std::string::npos && line[text] != '#') kept += line + "\n";
  }
  return kept;
}

TEST_F(DebianPackage, ItsScriptsGiveNoRightAndRunNoLdconfig) {
  const std::string postinst = Commands(ReadTextFile(Control() + "/postinst"));
  EXPECT_TRUE(Contains(postinst, "program=/usr/bin/horalta\n")) << postinst;
  // setcap appears only to remove a capability an earlier version gave.
  for (size_t at = postinst.find("setcap"); at != std::string::npos;
       at = postinst.find("setcap", at + 1)) {
    const bool guard = at >= 11 && postinst.compare(at - 11, 11, "command -v ") == 0;
    const bool removal = postinst.compare(at, 10, "setcap -r ") == 0;
    EXPECT_TRUE(guard || removal) << postinst.substr(at, postinst.find('\n', at) - at);
  }
  EXPECT_TRUE(Contains(postinst, "setcap -r \"$program\"")) << postinst;
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    const std::string text = Commands(ReadTextFile(Control() + "/" + script));
    EXPECT_FALSE(text.empty()) << script;
    EXPECT_FALSE(Contains(text, "ldconfig")) << script;
    EXPECT_FALSE(Contains(text, "cap_sys_time")) << script;
  }
}

// What a maintainer script ran, each command on a line with its
// arguments, run with a PATH of stand-ins only: nothing on this machine is
// changed. A stand-in prints NAME.out and exits with NAME.rc from the
// stand-ins' directory when they are there.
struct ScriptCase {
  const char* name;
  const char* script;
  std::vector<std::string> args;
  std::vector<std::string> present;  // the stand-ins on PATH
  bool groupExists;
  const char* getcapSays;
  std::vector<std::string> expected;      // without deb-systemd-invoke and systemctl
  std::vector<std::string> underSystemd;  // those two, on a machine running systemd
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class MaintainerScript : public DebianPackage, public testing::WithParamInterface<ScriptCase> {};

const std::vector<std::string> kAll = {"getent",   "addgroup",           "getcap",
                                       "setcap",   "deb-systemd-helper", "deb-systemd-invoke",
                                       "systemctl"};

TEST_P(MaintainerScript, RunsWhatItShould) {
  const ScriptCase& c = GetParam();
  const std::string stubs = dir_ + "/stubs";
  fs::create_directory(stubs);
  const std::string log = dir_ + "/calls";
  WriteTextFile(stubs + "/stand-in",
                "#!/bin/sh\n"
                "name=${0##*/}\n"
                "echo \"$name $*\" >>\"$STUB_LOG\"\n"
                "if [ -f \"$STUB_DIR/$name.out\" ]; then\n"
                "  while IFS= read -r line; do echo \"$line\"; done <\"$STUB_DIR/$name.out\"\n"
                "fi\n"
                "rc=0\n"
                "if [ -f \"$STUB_DIR/$name.rc\" ]; then read -r rc <\"$STUB_DIR/$name.rc\"; fi\n"
                "exit \"$rc\"\n");
  fs::permissions(stubs + "/stand-in", fs::perms::owner_all);
  for (const std::string& name : c.present) fs::create_symlink("stand-in", stubs + "/" + name);
  if (!c.groupExists) WriteTextFile(stubs + "/getent.rc", "2\n");
  if (*c.getcapSays) WriteTextFile(stubs + "/getcap.out", c.getcapSays);

  std::vector<std::string> argv = {"env",
                                   "-i",
                                   "PATH=" + stubs,
                                   "STUB_LOG=" + log,
                                   "STUB_DIR=" + stubs,
                                   "/bin/sh",
                                   Control() + "/" + c.script};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  int rc = 0;
  const std::string out = Output(argv, rc);
  EXPECT_EQ(rc, 0) << out;

  // Starting and stopping are for a machine running systemd, not a chroot.
  std::vector<std::string> ran;
  std::vector<std::string> started;
  for (const std::string& call : Lines(ReadTextFile(log))) {
    const bool invoke =
        call.rfind("deb-systemd-invoke ", 0) == 0 || call.rfind("systemctl ", 0) == 0;
    (invoke ? started : ran).push_back(call);
  }
  EXPECT_EQ(ran, c.expected) << out;
  const bool systemd = fs::is_directory("/run/systemd/system");
  EXPECT_EQ(started, systemd ? c.underSystemd : std::vector<std::string>{}) << out;
}

const char* kCapability = "/usr/bin/horalta cap_sys_time=p\n";
const char* kReload = "systemctl --system daemon-reload";
const std::vector<std::string> kSocketEnabled = {
    "deb-systemd-helper unmask horalta-clockd.socket",
    "deb-systemd-helper --quiet was-enabled horalta-clockd.socket",
    "deb-systemd-helper enable horalta-clockd.socket"};

std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaintainerScript,
    testing::Values(
        // A first installation makes the group and enables the socket.
        ScriptCase{"install",
                   "postinst",
                   {"configure"},
                   kAll,
                   false,
                   "",
                   Then({"getent group horalta", "addgroup --system --quiet horalta",
                         "getcap /usr/bin/horalta"},
                        kSocketEnabled),
                   {kReload, "deb-systemd-invoke start horalta-clockd.socket"}},
        // An upgrade from a version that gave the program the right takes it back.
        ScriptCase{
            "upgrade from a capability",
            "postinst",
            {"configure", "0.0.9"},
            kAll,
            true,
            kCapability,
            Then({"getent group horalta", "getcap /usr/bin/horalta", "setcap -r /usr/bin/horalta"},
                 kSocketEnabled),
            {kReload,
             "deb-systemd-invoke try-restart horalta-clockd.socket "
             "horalta-clockd.service"}},
        // Without libcap2-bin and init-system-helpers: only the group.
        ScriptCase{"no setcap, no systemd helpers",
                   "postinst",
                   {"configure", "0.0.9"},
                   {"getent", "addgroup", "getcap"},
                   false,
                   kCapability,
                   {"getent group horalta", "addgroup --system --quiet horalta"},
                   {}},
        // Removed, the helper is stopped and its socket masked until the
        // package returns.
        ScriptCase{"removal's pre-removal",
                   "prerm",
                   {"remove"},
                   kAll,
                   true,
                   "",
                   {},
                   {"deb-systemd-invoke stop horalta-clockd.socket horalta-clockd.service"}},
        ScriptCase{"removal",
                   "postrm",
                   {"remove"},
                   kAll,
                   true,
                   "",
                   {"deb-systemd-helper mask horalta-clockd.socket"},
                   {kReload}},
        ScriptCase{"purge",
                   "postrm",
                   {"purge"},
                   kAll,
                   true,
                   "",
                   {"deb-systemd-helper purge horalta-clockd.socket",
                    "deb-systemd-helper unmask horalta-clockd.socket"},
                   {}},
        ScriptCase{"purge without systemd helpers", "postrm", {"purge"}, {}, true, "", {}, {}},
        // An upgrade's pre-removal leaves the helper running.
        ScriptCase{"upgrade's pre-removal", "prerm", {"upgrade", "0.1.1"}, kAll, true, "", {}, {}}),
    [](const testing::TestParamInfo<ScriptCase>& p) {
      std::string name;
      for (const char* c = p.param.name; *c; ++c) name += std::isalnum(*c) ? *c : '_';
      return name;
    });

// The package is judged as Debian's archive would judge it: no error, and
// no warning.
TEST_F(DebianPackage, LintianFindsNoErrorOrWarning) {
  if (!OnPath("lintian")) GTEST_SKIP() << "lintian is not installed";
  int rc = 0;
  const std::string out =
      Output({"lintian", "--fail-on", "error", "--tag-display-limit", "0", deb_}, rc);
  EXPECT_EQ(rc, 0) << out;
  // The README says it warns of nothing either: a new warning is fixed, or
  // explained there and expected here.
  for (const std::string& line : Lines(out)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
  }
}

// Every program and library in the package is built with the
// distribution's hardening: relocations read-only after loading (RELRO,
// bound at once), and executables position-independent.
TEST_F(DebianPackage, EveryBinaryIsHardened) {
  std::set<std::string> elves;
  for (const auto& e : fs::recursive_directory_iterator(Root())) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    if (ReadTextFile(e.path().string())
            .rfind("\x7f"
                   "ELF",
                   0) == 0)
      elves.insert(e.path().string());
  }
  for (const char* expected :
       {"/usr/bin/horalta", "/usr/bin/horalta-modemsim", "/usr/libexec/horalta/zebdnt",
        "/usr/libexec/horalta/horalta-clockd"}) {
    EXPECT_TRUE(elves.count(Root() + expected)) << expected;
  }
  for (const std::string& file : elves) {
    int rc = 0;
    const std::string out = Output({"readelf", "-h", "-l", "-d", "-W", file}, rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(Contains(out, "GNU_RELRO")) << file;
    EXPECT_TRUE(Contains(out, "BIND_NOW")) << file;
    EXPECT_TRUE(Contains(out, "DYN (")) << file;
    // An executable says so in its flags; a library is position-independent
    // by being one.
    const bool library = Contains(out, "(SONAME)");
    EXPECT_TRUE(library || Contains(out, "PIE")) << file << " is not position-independent";
  }
}

}  // namespace
}  // namespace horalta::test
