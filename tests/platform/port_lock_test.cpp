// The UUCP lock file, in a directory of the test's own: who holds a port,
// stale and unreadable locks (taken, or only looked at), our own lock's
// form and its removal, and a directory where no lock can be written.
#include "horalta/common/port_lock.h"

#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_env.h"

namespace horalta {
namespace {

using Status = PortLock::Status;
using test::EndedPid;
using test::LockFileText;
using test::PausedChild;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PortLockTest : public testing::Test {
 protected:
  ~PortLockTest() override { test::RemoveTree(dir); }
  std::string LockPath() const { return dir + "/LCK..ttyUSB7"; }
  void Plant(const std::string& text) const { std::ofstream(LockPath()) << text; }
  bool TempFilesLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind("LTMP.", 0) == 0) return true;
    }
    return false;
  }

  std::string dir = test::MakeTempDir("horalta-portlock");
  const std::string device = "/dev/ttyUSB7";
  std::string note;
};

TEST_F(PortLockTest, AFreePortIsLockedWithOurPidAndUnlockedAfter) {
  EXPECT_FALSE(PortLock::InUse(device, dir, note));
  EXPECT_FALSE(PortLock::InUse(device, "", note));
  const mode_t oldMask = umask(077);
  {
    PortLock lock = PortLock::Take(device, dir, note);
    umask(oldMask);
    ASSERT_EQ(lock.GetStatus(), Status::Held) << note;
    EXPECT_EQ(note, "");
    EXPECT_EQ(lock.Path(), LockPath());
    EXPECT_EQ(ReadText(LockPath()), LockFileText(getpid()));
    struct stat st;
    ASSERT_EQ(stat(LockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the other programs read the pid";
    EXPECT_FALSE(TempFilesLeft());

    // A second taker in this process is refused while the lock is held.
    EXPECT_TRUE(PortLock::InUse(device, dir, note));
    EXPECT_EQ(PortLock::Take(device, dir, note).GetStatus(), Status::InUse);
    EXPECT_NE(note.find("locked by process " + std::to_string(getpid())), std::string::npos)
        << note;
    // Moving the lock keeps one owner, which removes it once.
    PortLock moved = std::move(lock);
    EXPECT_EQ(lock.GetStatus(), Status::NoLock);
    EXPECT_EQ(moved.GetStatus(), Status::Held);
  }
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

TEST_F(PortLockTest, ALockSomeoneElsePutInOurPlaceIsLeftToThem) {
  PausedChild other;
  {
    PortLock lock = PortLock::Take(device, dir, note);
    ASSERT_EQ(lock.GetStatus(), Status::Held);
    Plant(LockFileText(other.Pid()));
  }
  EXPECT_EQ(ReadText(LockPath()), LockFileText(other.Pid()));
}

TEST_F(PortLockTest, ALiveOwnerRefusesAndAStaleOrUnreadableLockIsReplaced) {
  PausedChild child;
  const pid_t dead = EndedPid();
  struct Case {
    const char* name;
    std::string content;
    Status status;
    const char* noteHas;
  } cases[] = {
      {"this process", LockFileText(getpid()), Status::InUse, "locked by process"},
      {"a live child", LockFileText(child.Pid()), Status::InUse, "locked by process"},
      {"a pid without padding", std::to_string(child.Pid()) + "\n", Status::InUse, "locked by"},
      {"a process that has ended", LockFileText(dead), Status::Held, "stale lock file of process"},
      {"garbage", "modem in use\n", Status::Held, "names no process"},
      {"an empty file", "", Status::Held, "names no process"},
      {"pid 0", LockFileText(0), Status::Held, "names no process"},
      {"a pid past any pid", "99999999999\n", Status::Held, "names no process"},
  };
  for (const Case& c : cases) {
    Plant(c.content);
    // A look says the same about the holder and leaves a stale lock alone.
    EXPECT_EQ(PortLock::InUse(device, dir, note), c.status == Status::InUse) << c.name;
    EXPECT_EQ(ReadText(LockPath()), c.content) << c.name;
    PortLock lock = PortLock::Take(device, dir, note);
    EXPECT_EQ(lock.GetStatus(), c.status) << c.name << ": " << note;
    EXPECT_NE(note.find(c.noteHas), std::string::npos) << c.name << ": " << note;
    const std::string left = ReadText(LockPath());
    EXPECT_EQ(left, c.status == Status::Held ? LockFileText(getpid()) : c.content) << c.name;
  }
}

TEST_F(PortLockTest, APlantedLinkIsNeitherFollowedNorTaken) {
  const std::string target = dir + "/elsewhere";
  const std::string stale = LockFileText(EndedPid());
  std::ofstream(target) << stale;
  ASSERT_EQ(symlink(target.c_str(), LockPath().c_str()), 0);
  EXPECT_TRUE(PortLock::InUse(device, dir, note));
  EXPECT_EQ(PortLock::Take(device, dir, note).GetStatus(), Status::InUse);
  EXPECT_NE(note.find("cannot be read"), std::string::npos) << note;
  EXPECT_TRUE(std::filesystem::is_symlink(LockPath()));
  EXPECT_EQ(ReadText(target), stale);
}

// Without the right to write the directory (root gives up its override).
TEST_F(PortLockTest, WhereNoLockCanBeWrittenThePortIsUsedWithoutOne) {
  EXPECT_EQ(PortLock::Take(device, dir + "/missing", note).GetStatus(), Status::NoLock);
  EXPECT_NE(note.find("going on without"), std::string::npos) << note;
  EXPECT_EQ(PortLock::Take(device, "", note).GetStatus(), Status::NoLock);
  EXPECT_NE(note.find("going on without"), std::string::npos) << note;

  PausedChild holder;
  const int status = test::InChild([&] {
    cap_t caps = cap_get_proc();
    const cap_value_t drop[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    cap_set_flag(caps, CAP_EFFECTIVE, 3, drop, CAP_CLEAR);
    if (cap_set_proc(caps) != 0) return 10;
    cap_free(caps);
    if (chmod(dir.c_str(), 0555) != 0) return 11;
    std::string why;
    if (PortLock::Take(device, dir, why).GetStatus() != Status::NoLock) return 1;
    if (why.find("going on without") == std::string::npos) return 2;
    if (!std::filesystem::is_empty(dir)) return 3;
    // Another program's live lock still counts, and a stale one that
    // cannot be removed is passed over.
    chmod(dir.c_str(), 0755);
    std::ofstream(LockPath()) << LockFileText(holder.Pid());
    chmod(dir.c_str(), 0555);
    if (PortLock::Take(device, dir, why).GetStatus() != Status::InUse) return 4;
    chmod(dir.c_str(), 0755);
    std::ofstream(LockPath()) << LockFileText(EndedPid());
    chmod(dir.c_str(), 0555);
    if (PortLock::Take(device, dir, why).GetStatus() != Status::NoLock) return 5;
    if (why.find("cannot be removed") == std::string::npos) return 6;
    return 0;
  });
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace horalta
