#include "platform/directories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/test_env.h"

namespace horalta {
namespace {

namespace fs = std::filesystem;

// Sets the variables the directories come from and restores them after.
class Directories : public ::testing::Test {
 protected:
  Directories() : root_(test::MakeTempDir("horalta-dirs")) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    setenv("HOME", (root_ + "/home").c_str(), 1);
  }
  ~Directories() override {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i])
        setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
    test::RemoveTree(root_);
  }
  static constexpr const char* kNames[] = {"HORALTA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                           "HOME"};
  std::vector<std::optional<std::string>> saved_;
  std::string root_;
};

TEST_F(Directories, WhereTheyComeFrom) {
  struct Case {
    const char* horaltaHome;
    const char* xdgConfig;
    const char* xdgData;
    std::string settings, program;
  } cases[] = {
      {nullptr, nullptr, nullptr, "/home/.config/horalta", "/home/.local/share/horalta/"},
      {nullptr, "/cfg", "/data", "/cfg/horalta", "/data/horalta/"},
      {nullptr, "relative", "", "/home/.config/horalta", "/home/.local/share/horalta/"},
      {"/hh/", "/cfg", "/data", "/hh", "/hh/"},
      {"", "/cfg", nullptr, "/cfg/horalta", "/home/.local/share/horalta/"},
  };
  for (const Case& c : cases) {
    auto set = [&](const char* name, const char* v) {
      if (!v)
        unsetenv(name);
      else
        setenv(name, *v == '/' ? (root_ + v).c_str() : v, 1);
    };
    set("HORALTA_HOME", c.horaltaHome);
    set("XDG_CONFIG_HOME", c.xdgConfig);
    set("XDG_DATA_HOME", c.xdgData);
    EXPECT_EQ(SettingsDirectory(), root_ + c.settings);
    EXPECT_EQ(SettingsFilePath(), root_ + c.settings + "/ZEB.INI");
    EXPECT_EQ(ProgramDirectory(), root_ + c.program);
    // Both are made when missing.
    EXPECT_TRUE(fs::is_directory(root_ + c.settings));
    EXPECT_TRUE(fs::is_directory(root_ + c.program));
  }
}

TEST_F(Directories, ThatCannotBeMadeAreEmpty) {
  std::ofstream(root_ + "/file") << "x";
  setenv("HORALTA_HOME", (root_ + "/file/sub").c_str(), 1);
  EXPECT_EQ(SettingsDirectory(), "");
  EXPECT_EQ(SettingsFilePath(), "");
  EXPECT_EQ(ProgramDirectory(), "");
}

TEST_F(Directories, AssetsAreFoundInProgramDirFirst) {
  setenv("HORALTA_HOME", (root_ + "/hh").c_str(), 1);
  EXPECT_EQ(FindAsset("no-such-asset.bin"), "");
  EXPECT_EQ(FindAsset(""), "");

  // The helper program is found where the build made it (or installed).
  std::string helper = FindAsset("zebdnt");
  EXPECT_TRUE(fs::exists(helper)) << helper;
  EXPECT_EQ(fs::path(helper).filename(), "zebdnt");

  std::string own = ProgramDirectory() + "zebdnt";
  std::ofstream(own) << "#!/bin/sh\n";
  EXPECT_EQ(FindAsset("zebdnt"), own);
}

}  // namespace
}  // namespace horalta
