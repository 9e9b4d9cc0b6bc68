// The systemd units as systemd-analyze sees them: they verify clean, and the
// service's exposure stays at 2.0 or below although it holds CAP_SYS_TIME.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

bool HaveSystemdAnalyze() { return std::system("command -v systemd-analyze >/dev/null 2>&1") == 0; }

// The command's output (stdout and stderr) and its exit status.
std::string RunCommand(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

const std::string kUnits = HORALTA_CLOCKD_TEST_UNITS;

TEST(ClockdUnits, VerifyClean) {
  if (!HaveSystemdAnalyze()) GTEST_SKIP() << "no systemd-analyze";
  // Documentation= is checked too: the built page, where man finds it.
  char path[] = "/tmp/horalta-clockd-man-XXXXXX";
  ASSERT_NE(mkdtemp(path), nullptr);
  const std::string man = path;
  fs::create_directories(man + "/man8");
  fs::copy_file(HORALTA_CLOCKD_MAN_PAGE, man + "/man8/horalta-clockd.8");
  int status = 0;
  const std::string out =
      RunCommand("MANPATH='" + man + "' systemd-analyze verify '" + kUnits +
                     "/horalta-clockd.socket' '" + kUnits + "/horalta-clockd.service'",
                 status);
  fs::remove_all(man);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
}

TEST(ClockdUnits, SecurityExposureAtMostTwo) {
  if (!HaveSystemdAnalyze()) GTEST_SKIP() << "no systemd-analyze";
  int status = 0;
  const std::string out = RunCommand(
      "systemd-analyze security --offline=true --no-pager '" + kUnits + "/horalta-clockd.service'",
      status);
  const std::string marker = "Overall exposure level for horalta-clockd.service: ";
  const size_t at = out.find(marker);
  ASSERT_NE(at, std::string::npos) << out;
  const double exposure = std::strtod(out.c_str() + at + marker.size(), nullptr);
  std::printf("horalta-clockd.service exposure: %.1f\n", exposure);
  EXPECT_LE(exposure, 2.0) << out;
  EXPECT_GT(exposure, 0.0) << out;
  // The one right it needs is kept, and nothing that would take it away.
  for (const char* kept : {"CapabilityBoundingSet=~CAP_SYS_TIME", "ProtectClock="}) {
    const size_t line = out.find(kept);
    ASSERT_NE(line, std::string::npos) << kept;
    const size_t start = out.rfind('\n', line) + 1;
    EXPECT_NE(out.substr(start, line - start).find("✗"), std::string::npos) << kept << "\n" << out;
  }
}

}  // namespace
