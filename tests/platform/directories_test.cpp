#include "platform/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST_F(Directories, MissingDirectoriesAreMadePrivate) {
  const mode_t old = umask(022);
  setenv("XDG_CONFIG_HOME", (root_ + "/cfg/deep").c_str(), 1);
  std::filesystem::create_directories(root_ + "/data");
  std::filesystem::permissions(root_ + "/data", std::filesystem::perms(0755));
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  const std::string settings = SettingsDirectory();
  const std::string program = ProgramDirectory();
  umask(old);
  auto mode = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  EXPECT_EQ(mode(settings), 0700u);
  EXPECT_EQ(mode(root_ + "/cfg/deep"), 0700u);
  EXPECT_EQ(mode(root_ + "/cfg"), 0700u);
  EXPECT_EQ(mode(program), 0700u);
  EXPECT_EQ(mode(root_ + "/data"), 0755u) << "a directory that was there is left as it is";
}

TEST_F(Directories, AssetsAreFoundInProgramDirFirst) {
  setenv("HORALTA_HOME", (root_ + "/hh").c_str(), 1);
  EXPECT_EQ(FindAsset("no-such-asset.bin"), "");
  EXPECT_EQ(FindAsset(""), "");
  EXPECT_EQ(fs::path(FindAsset("ZEBW.WAV")).filename(), "ZEBW.WAV");
  const std::string own = ProgramDirectory() + "ZEBW.WAV";
  std::ofstream(own) << "RIFF";
  EXPECT_EQ(FindAsset("ZEBW.WAV"), own);
}

// The helper program comes from the program's own installation, here the
// build tree this test program belongs to; one put in the data directory,
// which anyone running as the user may write, is never taken.
TEST_F(Directories, TheHelperComesOnlyFromTheProgramsOwnPlace) {
  setenv("HORALTA_HOME", (root_ + "/hh").c_str(), 1);
  const std::string planted = ProgramDirectory() + "zebdnt";
  std::ofstream(planted) << "#!/bin/sh\ntouch planted-ran\n";
  fs::permissions(planted, fs::perms(0755));
  const std::string helper = FindHelperProgram("zebdnt");
  EXPECT_EQ(helper, HORALTA_ZEBDNT_BIN);
  EXPECT_EQ(FindHelperProgram("ZEBW.WAV"), "") << "an asset is no helper";
  EXPECT_EQ(FindHelperProgram("../tools/zebdnt/zebdnt"), "");
  EXPECT_EQ(FindHelperProgram(""), "");
}

}  // namespace
}  // namespace horalta
