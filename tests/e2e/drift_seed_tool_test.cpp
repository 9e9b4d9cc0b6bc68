// horalta-drift-seed, the README's way to look at the drift view: it makes
// the directory it is given or says why it cannot, and leaves a settings
// file that starts the program without a first configuration and without
// dialing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/e2e_harness.h"
#include "support/test_env.h"

namespace horalta::test {
namespace {

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

ToolRun RunSeed(const std::string& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> argv{HORALTA_DRIFT_SEED_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  ChildProcess p =
      Spawn(argv, {"PATH=/usr/bin:/bin"}, scratch + "/seed.out", scratch + "/seed.err", error);
  ToolRun r;
  if (!p.Started()) {
    r.err = error;
    return r;
  }
  const std::optional<int> status = p.Wait(std::chrono::seconds(60));
  if (status && WIFEXITED(*status)) r.exitCode = WEXITSTATUS(*status);
  E2eHarness reader;
  r.out = reader.ReadFile(scratch + "/seed.out");
  r.err = reader.ReadFile(scratch + "/seed.err");
  std::remove((scratch + "/seed.out").c_str());
  std::remove((scratch + "/seed.err").c_str());
  return r;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(DriftSeedTool, MakesTheDirectoryOrFailsSayingWhy) {
  const std::string scratch = MakeTempDir("horalta-seed-tool");
  {
    // Not there yet, two levels deep: made, and the files are in it.
    const std::string dir = scratch + "/new/home";
    const ToolRun r = RunSeed(scratch, {dir, "30"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* name : {"ZEBW.LOG", "ZEBW.HIS", "ZEB.INI"})
      EXPECT_TRUE(Exists(dir + "/" + name)) << name;
    EXPECT_NE(r.out.find("written to " + dir), std::string::npos) << r.out;
    const std::map<std::string, std::map<std::string, std::string>> ini =
        ReadIniFile(dir + "/ZEB.INI");
    ASSERT_TRUE(ini.count("ZEB"));
    // Configured at once, and neither a call nor a correction of its own.
    EXPECT_EQ(ini.at("ZEB").at("Machine"), "PC98");
    EXPECT_EQ(ini.at("ZEB").at("Options").substr(0, 6), "0,1,1,");
  }
  {
    // A settings file of the user's own is kept.
    const std::string dir = scratch + "/mine";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::ofstream(dir + "/ZEB.INI") << "[ZEB]\nCountry=3\n";
    const ToolRun r = RunSeed(scratch, {dir, "30"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(E2eHarness().ReadFile(dir + "/ZEB.INI"), "[ZEB]\nCountry=3\n");
  }
  {
    // Under a plain file no directory can be made: a message, a failure,
    // and no claim of anything written.
    const std::string file = scratch + "/plain";
    std::ofstream(file) << "x";
    const ToolRun r = RunSeed(scratch, {file + "/home"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("horalta-drift-seed: cannot make " + file + "/home"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  RemoveTree(scratch);
}

}  // namespace
}  // namespace horalta::test
