// The autostart entry is written whole, and never through a link planted
// beside it (as root with a user's XDG_CONFIG_HOME it would be root's write).
#include "app/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_env.h"

namespace horalta {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Autostart, ALinkPlantedBesideTheEntryIsNotWrittenThrough) {
  const std::string dir = test::MakeTempDir("horalta-autostart");
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const std::string entry = AutostartPath();
  ASSERT_EQ(entry, dir + "/autostart/org.horalta.Horalta.desktop");
  fs::create_directories(dir + "/autostart");
  const std::string precious = dir + "/precious";
  std::ofstream(precious) << "keep\n";
  for (const char* suffix : {".new", ".tmp"}) fs::create_symlink(precious, entry + suffix);

  EXPECT_TRUE(WriteAutostart("/usr/bin/horalta", false));
  EXPECT_EQ(ReadFile(precious), "keep\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
  EXPECT_NE(ReadFile(entry).find("\nExec=/usr/bin/horalta\n"), std::string::npos)
      << ReadFile(entry);
  unsetenv("XDG_CONFIG_HOME");
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace horalta
