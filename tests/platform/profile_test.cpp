#include "horalta/common/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/record_files.h"
#include "support/test_env.h"

namespace horalta {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ProfileFile : public ::testing::Test {
 protected:
  ProfileFile() : dir_(test::MakeTempDir("horalta-profile")), path_(dir_ + "/ZEB.INI") {}
  ~ProfileFile() override { test::RemoveTree(dir_); }
  std::string dir_, path_;
};

TEST(Profile, LookupRules) {
  const Profile p = Profile::FromText(
      "top=outside any section\n"
      "[zeb]\n"
      "Command = AT&F \n"
      "EMPTY=\n"
      "Long=0123456789\n"
      "Spaced=32-2-373032 \r0\n"
      "; Hidden=a comment\n"
      "# Hash=a comment too\n"
      "no equals sign here\n"
      "Nul=ab\0cd\n"
      "[Other]\n"
      "Only=there\n"s);
  EXPECT_EQ(p.GetString("ZEB", "command", "x", 79), "AT&F");  // case, blanks trimmed
  EXPECT_EQ(p.GetString("ZEB", "Empty", "default", 79), "");  // present and empty
  EXPECT_EQ(p.GetString("ZEB", "Missing", "default", 79), "default");
  EXPECT_EQ(p.GetString("ZEB", "Long", "", 5), "0123");  // one less than the buffer
  EXPECT_EQ(p.GetString("ZEB", "Missing", "0123456789", 3), "01");
  // Found by fuzzing: a cut after blanks kept them, and the value written
  // back then read without them.
  EXPECT_EQ(p.GetString("ZEB", "Spaced", "", 14), "32-2-373032");
  EXPECT_EQ(p.GetString("ZEB", "Nul", "", 79), "ab");
  EXPECT_EQ(p.Find("ZEB", "Hidden"), std::nullopt);
  EXPECT_EQ(p.Find("ZEB", "; Hidden"), std::nullopt);
  EXPECT_EQ(p.Find("ZEB", "Hash"), std::nullopt);
  EXPECT_EQ(p.Find("ZEB", "top"), std::nullopt);
  EXPECT_EQ(p.Find("ZEB", "Only"), std::nullopt);
  EXPECT_EQ(p.Find("OTHER", "only"), "there");
}

TEST(Profile, Integers) {
  struct Case {
    const char* value;  // nullptr: the key is missing
    int expected;
  } cases[] = {
      {"12", 12},
      {"-7", -7},
      {"+5", 5},
      {"  42", 42},
      {"12abc", 12},
      {"3.9", 3},
      {"abc", 0},
      {"- 5", 0},
      {"0x10", 0},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"\xff\x01", 0},
      {"", -99},       // present but empty: the default
      {nullptr, -99},  // missing: the default
  };
  for (const Case& c : cases) {
    std::string text = "[ZEB]\n";
    if (c.value) text += std::string("Key=") + c.value + "\n";
    EXPECT_EQ(Profile::FromText(text).GetInt("ZEB", "Key", -99), c.expected)
        << (c.value ? c.value : "(missing)");
  }
}

TEST(Profile, AKeyGivenTwiceReadsTheFirstAndWritesTheFirst) {
  Profile p = Profile::FromText("[ZEB]\nWait=40\nwait=50\n[zeb]\nWait=60\nTray=1\n");
  EXPECT_EQ(p.GetInt("ZEB", "Wait", 0), 40);
  EXPECT_EQ(p.GetInt("ZEB", "Tray", 0), 1);  // a section given twice reads as one
  p.Set("ZEB", "WAIT", "70");
  EXPECT_EQ(p.Text(), "[ZEB]\nWait=70\nwait=50\n[zeb]\nWait=60\nTray=1\n");
}

// The walk the Telephony service reads its files by: each section once in
// file order, spelled as first given, and its keys with the values Find
// gives, the first of a key given twice counting.
TEST(Profile, SectionsAndTheirEntriesAreListedAsFindReadsThem) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const Profile p = Profile::FromText(
      "before=any section\n"
      "[Line1]\n"
      "Name = Modem \n"
      "; Port=COM9\n"
      "Port=COM1\n"
      "name=second\n"
      "[ Card 2 ]\n"
      "Number=\n"
      "[LINE1]\n"
      "Speed=9600\n"
      "PORT=COM2\n"
      "[]\n"
      "Empty=name\n");
  EXPECT_EQ(p.Sections(), (std::vector<std::string>{"Line1", "Card 2", ""}));
  EXPECT_EQ(p.Entries("line1"), (Entries{{"Name", "Modem"}, {"Port", "COM1"}, {"Speed", "9600"}}));
  EXPECT_EQ(p.Entries("Card 2"), (Entries{{"Number", ""}}));
  EXPECT_EQ(p.Entries(""), (Entries{{"Empty", "name"}}));
  EXPECT_EQ(p.Entries("Missing"), Entries{});
  for (const std::string& section : p.Sections())
    for (const auto& [key, value] : p.Entries(section)) EXPECT_EQ(p.Find(section, key), value);
}

TEST(Profile, WritesKeepEverythingElse) {
  const std::string before =
      "; settings of Horalta\n"
      "\n"
      "[Ports]\n"
      "COM1=/dev/ttyACM0\n"
      "\n"
      "[ZEB]\n"
      "Com = 2\n"
      "; the modem's reset\n"
      "Command=ATZ\n"
      "\n"
      "; trailing comment of the next section\n"
      "[Other]\n"
      "Keep=me\n";
  Profile p = Profile::FromText(before);
  p.Set("zeb", "COMMAND", "AT&F");  // in place, with the file's spelling of the key
  p.Set("ZEB", "Wait", "30");       // appended after the section's last key
  p.Set("New", "Key", "v");         // a new section at the end
  EXPECT_EQ(p.Text(),
            "; settings of Horalta\n"
            "\n"
            "[Ports]\n"
            "COM1=/dev/ttyACM0\n"
            "\n"
            "[ZEB]\n"
            "Com = 2\n"
            "; the modem's reset\n"
            "Command=AT&F\n"
            "Wait=30\n"
            "\n"
            "; trailing comment of the next section\n"
            "[Other]\n"
            "Keep=me\n"
            "\n"
            "[New]\n"
            "Key=v\n");
}

TEST(Profile, AValueCannotAddLines) {
  Profile p = Profile::FromText("[ZEB]\n");
  p.Set("ZEB", "Command", "ATZ\r\n[Evil]\nTAPI=0");
  EXPECT_EQ(p.Text(), "[ZEB]\nCommand=ATZ\n");
  // Found by fuzzing: blanks before the cut stayed, and the value read back
  // then differed from the one written.
  p.Set("ZEB", "Host3", "32-2-373032 \r\xf6");
  EXPECT_EQ(p.Text(), "[ZEB]\nCommand=ATZ\nHost3=32-2-373032\n");
}

TEST(Profile, LineEndsAreKept) {
  Profile crlf = Profile::FromText("[ZEB]\r\nWait=40\r\n");
  EXPECT_EQ(crlf.GetInt("ZEB", "Wait", 0), 40);
  crlf.Set("ZEB", "Tray", "1");
  EXPECT_EQ(crlf.Text(), "[ZEB]\r\nWait=40\r\nTray=1\r\n");

  // Found by fuzzing: in a file of LF ends, a line's own CR before its LF
  // was dropped, so a line ending in two CRs lost one at every save.
  const std::string mixed = "[ZEB]\nWait=40\r\n[Other]\nx=1\r\r\n";
  Profile m = Profile::FromText(mixed);
  EXPECT_EQ(m.GetInt("ZEB", "Wait", 0), 40);
  EXPECT_EQ(m.Text(), mixed);
  EXPECT_EQ(Profile::FromText(m.Text()).Text(), mixed);
  // A CR that ends the text is a line end cut short, wherever the file
  // has no LF at all.
  EXPECT_EQ(Profile::FromText("[ZEB]\r\0\t=3\rCountry[ZEB]\r"s).Text(),
            "[ZEB]\r\0\t=3\rCountry[ZEB]\n"s);
  EXPECT_EQ(Profile::FromText("a\nb\r").Text(), "a\nb\n");

  Profile lf = Profile::FromText("[ZEB]\nWait=40");  // no final line end
  lf.Set("ZEB", "Tray", "1");
  EXPECT_EQ(lf.Text(), "[ZEB]\nWait=40\nTray=1\n");

  Profile fresh = Profile::FromText("");
  fresh.Set("ZEB", "Com", "1");
  EXPECT_EQ(fresh.Text(), "[ZEB]\nCom=1\n");
}

TEST_F(ProfileFile, SaveCreatesTheFileAndReplacesItWhole) {
  EXPECT_TRUE(WriteProfileString(path_, "ZEB", "Com", "3"));
  EXPECT_EQ(ReadFile(path_), "[ZEB]\nCom=3\n");
  EXPECT_TRUE(WriteProfileString(path_, "ZEB", "Baud", "1200"));
  EXPECT_EQ(ReadProfileInt(path_, "ZEB", "Baud", 0), 1200);
  EXPECT_EQ(ReadProfileString(path_, "zeb", "com", "", 79), "3");
  // Nothing is left beside the file.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) entries += e.path().filename() != "ZEB.INI";
  EXPECT_EQ(entries, 0);
}

TEST_F(ProfileFile, MissingDirectoryAndFifoReadAsEmpty) {
  EXPECT_EQ(ReadProfileString(dir_ + "/none.ini", "ZEB", "Com", "d", 79), "d");
  fs::create_directory(path_);
  EXPECT_EQ(ReadProfileString(path_, "ZEB", "Com", "d", 79), "d");
  EXPECT_FALSE(WriteProfileString(path_, "ZEB", "Com", "1"));  // a directory is never replaced
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // A FIFO must not hang the reader (nobody writes into it).
  const std::string fifo = dir_ + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadProfileInt(fifo, "ZEB", "Wait", 30), 30);
}

// Read tells a file that cannot be read from an empty one; Load does not.
TEST_F(ProfileFile, ReadTellsAMissingOrUnreadableFileFromAnEmptyOne) {
  EXPECT_EQ(Profile::Read(path_), std::nullopt);
  EXPECT_EQ(Profile::Read(""), std::nullopt);
  WriteFile(path_, "");
  ASSERT_TRUE(Profile::Read(path_).has_value());
  EXPECT_EQ(Profile::Read(path_)->Sections(), std::vector<std::string>{});
  WriteFile(path_, "[ZEB]\nCom=2\n");
  EXPECT_EQ(Profile::Read(path_)->Find("ZEB", "Com"), "2");
  const std::string inside = dir_ + "/dir.ini";
  fs::create_directory(inside);
  EXPECT_EQ(Profile::Read(inside), std::nullopt);
}

TEST_F(ProfileFile, SaveFailsIntoAMissingDirectory) {
  EXPECT_FALSE(WriteProfileString(dir_ + "/gone/ZEB.INI", "ZEB", "Com", "1"));
  EXPECT_FALSE(fs::exists(dir_ + "/gone"));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(ProfileFile, ANewFileHonoursTheUmaskAndAnOldOneKeepsItsMode) {
  for (mode_t mask : {mode_t(022), mode_t(077)}) {
    const mode_t old = umask(mask);
    fs::remove(path_);
    EXPECT_TRUE(WriteProfileString(path_, "ZEB", "Com", "1"));
    umask(old);
    EXPECT_EQ(ModeOf(path_), 0666 & ~mask) << std::oct << mask;
  }
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  EXPECT_TRUE(WriteProfileString(path_, "ZEB", "Com", "2"));
  EXPECT_EQ(ModeOf(path_), 0640u);
}

// A settings file linked from elsewhere (a dotfiles folder) stays linked:
// the save writes the file the link leads to, relative links and chains of
// links included, and a dangling link's file is made.
TEST_F(ProfileFile, ASaveThroughALinkWritesItsTargetAndKeepsTheLink) {
  fs::create_directories(dir_ + "/dotfiles/sub");
  struct Case {
    const char* name;
    std::string link;    // what ZEB.INI links to
    std::string target;  // the file that must be written
    bool exists;
  } cases[] = {
      {"absolute", dir_ + "/dotfiles/zeb.ini", dir_ + "/dotfiles/zeb.ini", true},
      {"relative", "dotfiles/sub/zeb.ini", dir_ + "/dotfiles/sub/zeb.ini", true},
      {"chain", "dotfiles/hop", dir_ + "/dotfiles/sub/zeb.ini", true},
      {"dangling", "dotfiles/new.ini", dir_ + "/dotfiles/new.ini", false},
  };
  fs::create_symlink("sub/zeb.ini", dir_ + "/dotfiles/hop");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    if (c.exists) WriteFile(c.target, "[Ports]\nCOM1=/dev/ttyACM0\n");
    fs::create_symlink(c.link, path_);
    EXPECT_TRUE(WriteProfileString(path_, "ZEB", "Wait", "40"));
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), c.link);
    const std::string want =
        c.exists ? "[Ports]\nCOM1=/dev/ttyACM0\n\n[ZEB]\nWait=40\n" : "[ZEB]\nWait=40\n";
    EXPECT_EQ(ReadFile(c.target), want);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/dotfiles/sub/zeb.ini.tmp"));
  fs::remove(path_);
  fs::create_symlink("ZEB.INI", path_);  // a loop is refused, not followed for ever
  EXPECT_FALSE(WriteProfileString(path_, "ZEB", "Wait", "40"));
}

// Run as root over another user's directories (sudo -E), a link that user
// planted must not have root replace a file the link chose: only root's own
// links to root's own files are followed. A file saved by renaming over its
// name (the history, the journal) replaces a link there, not its target.
TEST_F(ProfileFile, AsRootOnlyRootsOwnLinksAreFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kOther = 65534;
  const std::string theirs = dir_ + "/theirs.ini", ours = dir_ + "/ours.ini";
  WriteFile(theirs, "[ZEB]\nWait=30\n");
  WriteFile(ours, "root:secret\n");  // as /etc/shadow would be
  if (chown(theirs.c_str(), kOther, kOther) != 0) GTEST_SKIP() << "cannot chown";
  fs::create_symlink(ours, dir_ + "/their-hop");
  ASSERT_EQ(lchown((dir_ + "/their-hop").c_str(), kOther, kOther), 0);
  struct Case {
    const char* name;
    std::string link;
    uid_t linkOwner;
  } cases[] = {
      {"root's link to another user's file", theirs, 0},
      {"another user's link to root's file", ours, kOther},
      {"another user's link to a new file of root's directory", dir_ + "/new.ini", kOther},
      {"root's link through another user's link", dir_ + "/their-hop", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    fs::create_symlink(c.link, path_);
    ASSERT_EQ(lchown(path_.c_str(), c.linkOwner, c.linkOwner), 0);
    EXPECT_FALSE(WriteProfileString(path_, "ZEB", "Wait", "40"));
    EXPECT_EQ(ReadFile(theirs), "[ZEB]\nWait=30\n");
    EXPECT_EQ(ReadFile(ours), "root:secret\n");
    EXPECT_FALSE(fs::exists(dir_ + "/new.ini"));
    EXPECT_TRUE(fs::is_symlink(path_));
  }

  fs::remove(path_);
  fs::create_symlink(ours, path_);
  ASSERT_EQ(lchown(path_.c_str(), kOther, kOther), 0);
  EXPECT_TRUE(ReplaceFileWhole(path_, "[ZEB]\nWait=40\n"));
  EXPECT_FALSE(fs::is_symlink(path_));
  EXPECT_EQ(ReadFile(path_), "[ZEB]\nWait=40\n");
  EXPECT_EQ(ReadFile(ours), "root:secret\n");
}

// Read-only by its mode bits, even for root (to whom access() says yes).
TEST_F(ProfileFile, AReadOnlyFileIsLeftAsItIs) {
  WriteFile(path_, "[ZEB]\nWait=30\n");
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  EXPECT_FALSE(WriteProfileString(path_, "ZEB", "Wait", "40"));
  EXPECT_EQ(ReadFile(path_), "[ZEB]\nWait=30\n");
  EXPECT_EQ(ModeOf(path_), 0444u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

// A save cut short leaves one temporary file at most, and the next save
// takes its place: whatever is there (a link planted there too) is removed,
// never written through.
TEST_F(ProfileFile, TheTemporaryFileOfAnInterruptedSaveDoesNotPileUp) {
  WriteFile(path_, "[ZEB]\nWait=30\n");
  WriteFile(dir_ + "/elsewhere", "keep");
  for (int i = 0; i < 3; ++i) {
    fs::remove(path_ + ".tmp");
    if (i == 1) WriteFile(path_ + ".tmp", "[ZEB]\nhalf a sa");
    if (i == 2) fs::create_symlink(dir_ + "/elsewhere", path_ + ".tmp");
    EXPECT_TRUE(WriteProfileString(path_, "ZEB", "Wait", std::to_string(40 + i)));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << i;
  }
  EXPECT_EQ(ReadFile(path_), "[ZEB]\nWait=42\n");
  EXPECT_EQ(ReadFile(dir_ + "/elsewhere"), "keep");
}

// The environment's ports win over the file's, the file's over the default.
class PortPaths : public ProfileFile {
 protected:
  PortPaths() {
    for (int n = 1; n <= 4; ++n) {
      std::string name = "HORALTA_COM" + std::to_string(n);
      const char* v = std::getenv(name.c_str());
      saved_[n - 1] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name.c_str());
    }
  }
  ~PortPaths() override {
    for (int n = 1; n <= 4; ++n) {
      std::string name = "HORALTA_COM" + std::to_string(n);
      if (saved_[n - 1])
        setenv(name.c_str(), saved_[n - 1]->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  std::optional<std::string> saved_[4];
};

TEST_F(PortPaths, Precedence) {
  WriteFile(path_, "[ZEB]\nCom=2\n[ports]\ncom2=/dev/ttyACM0\nCOM3=\n");
  setenv("HORALTA_COM1", "/tmp/sim-pty", 1);
  setenv("HORALTA_COM2", "/tmp/other-pty", 1);
  EXPECT_EQ(PortPath(path_, 1), "/tmp/sim-pty");
  EXPECT_EQ(PortPath(path_, 2), "/tmp/other-pty");
  unsetenv("HORALTA_COM2");
  EXPECT_EQ(PortPath(path_, 2), "/dev/ttyACM0");
  EXPECT_EQ(PortPath(path_, 3), "/dev/ttyS2");  // an empty entry does not count
  EXPECT_EQ(PortPath(path_, 4), "/dev/ttyS3");
  EXPECT_EQ(PortPath(dir_ + "/none.ini", 2), "/dev/ttyS1");
  EXPECT_EQ(PortPath(path_, 0), "");
  EXPECT_EQ(PortPath(path_, 5), "");
}

}  // namespace
}  // namespace horalta
