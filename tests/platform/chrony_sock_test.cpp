/*
 * Drives ChronySocket against a ChronyReceiver bound to a socket file in a temporary directory
 * made afresh for each test. The receiver has to be bound before Open, since a missing path is
 * refused. After that, samples go out through Send and are taken back one at a time for
 * comparison. The other tests cover paths that Open must turn down with a stated reason, and a
 * receiver that stops reading or disappears.
 */
#include "platform/chrony_sock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "support/chrony_receiver.h"
#include "support/test_env.h"

namespace horalta {
namespace {

using test::ChronyReceiver;

class ChronySock : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::MakeTempDir("horalta-chrony-sock"); }
  void TearDown() override { test::RemoveTree(dir_); }
  std::string dir_;
};

TEST_F(ChronySock, SamplesArriveInChronysLayout) {
  ChronyReceiver chronyd(dir_ + "/h.sock");
  ASSERT_TRUE(chronyd.Bound());
  ChronySocket socket;
  std::string error;
  ASSERT_TRUE(socket.Open(dir_ + "/h.sock", error)) << error;
  // Sub-microsecond digits are cut off, not rounded: 999'999'999 ns must arrive as 999'999 us,
  // because rounding up would give 1'000'000, which is no valid fraction of a second. Offsets go
  // from nanoseconds to seconds with their sign, so -250'000'000 becomes -0.25.
  const struct {
    ChronySample sample;
    int64_t sec, usec;
    double offset;
  } cases[] = {
      {{1'800'000'000'123'456'789, 2'995'000'000, kLeapNone}, 1'800'000'000, 123'456, 2.995},
      {{1'800'000'001'000'000'000, -250'000'000, kLeapInsert}, 1'800'000'001, 0, -0.25},
      {{1'800'000'002'999'999'999, 0, kLeapDelete}, 1'800'000'002, 999'999, 0.0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(socket.Send(c.sample, error)) << error;
    const auto got = chronyd.Take();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->length, 40u);
    EXPECT_EQ(got->sec, c.sec);
    EXPECT_EQ(got->usec, c.usec);
    EXPECT_DOUBLE_EQ(got->offset, c.offset);
    EXPECT_EQ(got->pulse, 0);
    EXPECT_EQ(got->leap, c.sample.leap);
    EXPECT_EQ(got->magic, 0x534f434b);
  }
}

TEST_F(ChronySock, OnlyARealSocketOfRootOrTheUserIsTaken) {
  ChronyReceiver chronyd(dir_ + "/h.sock");
  ASSERT_TRUE(chronyd.Bound());
  std::ofstream(dir_ + "/file") << "not a socket";
  // The link leads to the good socket, so its refusal can come from the link alone and not from
  // its target.
  ASSERT_EQ(::symlink((dir_ + "/h.sock").c_str(), (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/dir").c_str(), 0700), 0);
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"missing", "cannot be opened"},
      {"file", "is not a socket"},
      {"dir", "is not a socket"},
      {"link", "is a symbolic link"},
  };
  // A refused Open must leave the object closed, and a later Send must fail instead of writing
  // anywhere.
  for (const auto& c : cases) {
    ChronySocket socket;
    std::string error;
    EXPECT_FALSE(socket.Open(dir_ + "/" + c.name, error)) << c.name;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.Send(ChronySample{}, error));
  }
  // Giving a file to another user takes root, so an ordinary user's run leaves this part out.
  if (::geteuid() == 0) {
    // Another user's socket stands in for nobody's chronyd.
    ASSERT_EQ(::chown((dir_ + "/h.sock").c_str(), 4242, 4242), 0);
    ChronySocket socket;
    std::string error;
    EXPECT_FALSE(socket.Open(dir_ + "/h.sock", error));
    EXPECT_NE(error.find("belongs to user 4242"), std::string::npos) << error;
  }
}

TEST_F(ChronySock, AChronydThatTakesNothingNeverHoldsTheSender) {
  // Held by pointer so the receiver can be destroyed below while the sender stays open.
  auto chronyd = std::make_unique<ChronyReceiver>(dir_ + "/h.sock");
  ChronySocket socket;
  std::string error;
  ASSERT_TRUE(socket.Open(dir_ + "/h.sock", error)) << error;
  // Never read: its queue fills, and the sender is told at once.
  const auto start = std::chrono::steady_clock::now();
  // The cap ends the loop even if Send keeps succeeding, and reaching it fails the test. The Send
  // that ends the loop early also leaves the error text checked next.
  int sent = 0;
  while (sent < 100000 && socket.Send(ChronySample{}, error)) ++sent;
  EXPECT_LT(sent, 100000);
  EXPECT_NE(error.find("chrony's socket"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Gone: reported, not waited for.
  chronyd.reset();
  EXPECT_FALSE(socket.Send(ChronySample{}, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace horalta
