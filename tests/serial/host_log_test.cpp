// The received text kept for the host log, and the log file itself.
#include "serial/host_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "serial/pty_fixture.h"
#include "support/test_env.h"

namespace horalta {
namespace {

std::string Kept(const HostText& h) { return std::string(h.text, h.length); }

TEST(HostText, KeepsTheLatestStretchOfTheConnection) {
  struct Case {
    size_t total, block, kept;
  } cases[] = {
      {2000, 50, 2000},  // exactly the limit: all of it
      {2500, 50, 500},   // emptied when the 41st block would pass the limit
      {2050, 80, 50},    // 25 blocks make 2000, the 26th starts over
      {79, 80, 79},
  };
  for (const Case& c : cases) {
    HostText h;
    std::string all;
    for (size_t i = 0; i < c.total; ++i) all += char('A' + i % 26);
    for (size_t at = 0; at < c.total; at += c.block) {
      const std::string block = all.substr(at, c.block);
      h.Add(block.data(), block.size());
    }
    EXPECT_EQ(Kept(h), all.substr(c.total - c.kept)) << c.total << " in " << c.block;
    EXPECT_EQ(h.text[h.length], '\0');
  }
}

TEST(HostText, ZeroByteEndsWhatTheBlockAddsButCountsTowardsTheLimit) {
  HostText h;
  h.Add("AB\0CD", 5);
  h.Add("EF", 2);
  EXPECT_EQ(Kept(h), "ABEF");
  EXPECT_EQ(h.received, 7u);
  // 1993 more make 2000 received; the next byte starts over.
  const std::string filler(1993, 'x');
  h.Add(filler.data(), filler.size());
  EXPECT_EQ(h.length, 4u + 1993u);
  h.Add("Z", 1);
  EXPECT_EQ(Kept(h), "Z");
}

TEST(CleanHostText, BlanksControlCharactersButLineEnds) {
  std::string text = "a\tb\r\nc\x01\x1f\x7f\x80\xff d";
  const std::string want = "a b\r\nc  \x7f\x80\xff d";
  EXPECT_EQ(CleanHostText(text.data()), want.size());
  EXPECT_EQ(text, want);
}

TEST(HostLog, WrittenCleanedAtTheEndAndCreatedEmpty) {
  const std::string dir = test::MakeTempDir("horalta-hostlog") + "/";
  const std::string path = dir + "ZEBWHOST.LOG";
  std::ofstream(path) << "the last connection's text";

  std::string refusal;
  const int fd = CreateHostLog(dir, refusal);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(test::ReadWholeFile(path), "") << "emptied when created";
  HostText h;
  h.Add("OK\r\n\tCONNECT", 12);
  WriteHostLog(fd, h);
  EXPECT_EQ(test::ReadWholeFile(path), "OK\r\n CONNECT");

  EXPECT_EQ(CreateHostLog(dir + "missing/", refusal), -1);
  test::RemoveTree(dir);
}

// Something planted at the log's name is never written through: a link's
// target keeps its text, and a FIFO does not hang the open.
TEST(HostLog, APlantedLinkOrFifoIsRefused) {
  const std::string dir = test::MakeTempDir("horalta-hostlog") + "/";
  const std::string path = dir + "ZEBWHOST.LOG";
  std::ofstream(dir + "target") << "precious";
  ASSERT_EQ(symlink((dir + "target").c_str(), path.c_str()), 0);
  std::string refusal;
  EXPECT_EQ(CreateHostLog(dir, refusal), -1);
  EXPECT_EQ(refusal, "is a symbolic link: not followed");
  EXPECT_EQ(test::ReadWholeFile(dir + "target"), "precious");

  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(CreateHostLog(dir, refusal), -1);
  EXPECT_EQ(refusal, "is not a regular file");
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace horalta
